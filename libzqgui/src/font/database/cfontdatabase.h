#pragma once
// CFontDatabase: the process-wide register of font families: the installed font files by
// family, the families announced by registered files, the opened families with their
// styles, and the fallback families for scripts the default font lacks.

#include "callback/callback.h"
#include "text/cstring.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

class CFontEngine;
class CFontFamily;

// One face of a font family.
class CFontStyle
{
public:
    std::shared_ptr<CFontFamily> family() const { return m_family.lock(); }
    void setFamilyRef(const std::weak_ptr<CFontFamily>& family) { m_family = family; }
    CString name() const { return m_name; }
    void setName(const CString& name) { m_name = name; }
    CString fileName() const { return m_fileName; }
    void setFileName(const CString& name) { m_fileName = name; }
    int face() const { return m_face; }
    void setFace(int face) { m_face = face; }
    bool bold() const { return m_bold; }
    void setBold(bool bold) { m_bold = bold; }
    bool italic() const { return m_italic; }
    void setItalic(bool italic) { m_italic = italic; }
    bool isEqual(const CFontStyle* other) const;

private:
    std::weak_ptr<CFontFamily> m_family;
    CString m_name;
    CString m_fileName;
    int m_face = -1;
    bool m_bold = false;
    bool m_italic = false;
};

class CFontFamily : public enable_shared_from_this_nothrow<CFontFamily>
{
public:
    virtual ~CFontFamily() = default;

    void setFamily(const CString& family) { m_family = family; }
    CString family() const { return m_family; }
    void addStyles(const std::shared_ptr<CFontEngine>& engine, const CString& fileName);
    void addStyle(const std::shared_ptr<CFontStyle>& style);
    bool isExistStyle(const std::shared_ptr<CFontStyle>& style) const;
    std::shared_ptr<CFontStyle> findStyle(const CFontStyle& style) const;
    std::shared_ptr<CFontStyle> styleByName(const CString& name) const;
    std::shared_ptr<CFontStyle> styleByOrd(uint64_t index) const;
    uint64_t numStyles() const { return m_styles.size(); }

private:
    CString m_family;
    std::vector<std::shared_ptr<CFontStyle>> m_styles;
};

class CFontDatabase
{
public:
    struct tagNewFamily
    {
        CString family;
        std::vector<CString> files;
    };

    static CFontDatabase* instance();

    bool makeFamily(const CString& fileName, const CString& family);
    bool initDbWithFamily(const CString& family);
    bool isTryInitForFamily(const CString& family) const;
    std::shared_ptr<CFontFamily> family(const CString& name, bool create);
    void initSpecialFonts();
    // Sets up the fallback families of the process's database once (initSpecialFonts):
    // the program's start, each GUI root and the first text that needs a fallback call it.
    static void ensureSpecialFonts();
    const std::vector<CString>& specialFonts() const { return m_specialFonts; }
    void initDb();
    void enumerateAllFonts();

    // The installed font files by family name, as the platform listed them.
    const std::map<CString, std::vector<CString>>& installedFonts() const { return m_installedFonts; }
    // The fallback candidates per language, in order of preference.
    static const std::map<CString, std::vector<CString>>& candidateFontsForLanguage();

private:
    std::map<CString, std::vector<CString>> m_installedFonts;
    std::map<CString, std::shared_ptr<CFontFamily>> m_families;
    std::map<CString, tagNewFamily> m_newFamilies;
    std::set<CString> m_triedFamilies;
    std::vector<CString> m_specialFonts;
};
