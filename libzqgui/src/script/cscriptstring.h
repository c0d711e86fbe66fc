#pragma once
// The script string type: the program's CString registered as the script language's string,
// with the factory that turns script literals into shared, cached CString values.

#include "text/cstring.h"

#include <angelscript.h>

#include <map>

class CStringFactory : public asIStringFactory
{
public:
    CStringFactory() = default;
    ~CStringFactory() override;

    const void* GetStringConstant(const char* data, asUINT length) override;
    int ReleaseStringConstant(const void* str) override;
    int GetRawStringData(const void* str, char* data, asUINT* length) const override;

    // Use count of a cached literal text, 0 when it is not cached.
    int useCount(const CString& text) const;

    // The process-wide factory.
    static CStringFactory& instance();

private:
    std::map<CString, int> m_stringCache;
};

void registerScriptString(asIScriptEngine* engine);
void registerScriptStringGeneric(asIScriptEngine* engine);

// The byte write of the script index operator: the character at `index` gets `byte` as its
// first byte. The string gets storage of its own first, so no other string (nor a cached
// literal) sharing the old text changes. A write that would leave the text invalid UTF-8
// (or put a zero byte into it) changes nothing and returns false.
bool scriptStringSetByte(CString& text, unsigned int index, unsigned char byte);
