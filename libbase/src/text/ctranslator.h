#pragma once
// The alias table of one language, loaded from a ".lng" file of alias=text lines.

#include "text/cstring.h"

#include <map>

class CIODevice;

class CTranslator
{
public:
    CTranslator();

    // Replaces the table with the aliases of the file; false when the file cannot be read
    // or holds no alias (the table is then empty).
    bool load(const CString& path);

    // The text of the alias, or the alias itself when the table has none.
    CString translate(const char* alias) const;
    // Whether the table has a text for the alias (translate() gives the alias back without).
    bool contains(const char* alias) const;
    bool isEmpty() const;
    // The text of "languageid", empty when the table has none.
    CString currentLanguage() const;

    // The language named on the first line of a translation file, without loading it.
    static CString loadLanguageId(const CString& path);
    static CString loadLanguageId(CIODevice& device);

private:
    std::map<CString, CString> m_aliases;
};
