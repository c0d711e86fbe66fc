#include "font/database/cfontdatabase.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "font/engine/cfontengine.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kSourcePath = "src/font/database/cfontdatabase";

} // namespace

bool CFontStyle::isEqual(const CFontStyle* other) const
{
    if (!other)
        return false;
    if (other->m_bold != m_bold && other->m_italic != m_italic)
        return false;
    return m_name.isEmpty() ? true : m_name == other->m_name;
}

void CFontFamily::addStyles(const std::shared_ptr<CFontEngine>& engine, const CString& fileName)
{
    if (!engine)
        return;
    const int faces = engine->numFaces();
    for (int i = 0; i < faces; ++i) {
        std::shared_ptr<CFontStyle> style = engine->makeStyle(i);
        if (!style)
            continue;
        style->setFileName(fileName);
        if (!isExistStyle(style))
            addStyle(style);
    }
}

void CFontFamily::addStyle(const std::shared_ptr<CFontStyle>& style)
{
    if (!style)
        return;
    style->setFamilyRef(shared_from_this_nothrow());
    m_styles.push_back(style);
}

bool CFontFamily::isExistStyle(const std::shared_ptr<CFontStyle>& style) const
{
    if (!style)
        return false;
    return std::any_of(m_styles.begin(), m_styles.end(),
                       [&](const std::shared_ptr<CFontStyle>& existing) { return style->isEqual(existing.get()); });
}

std::shared_ptr<CFontStyle> CFontFamily::findStyle(const CFontStyle& style) const
{
    for (const auto& existing : m_styles)
        if (style.isEqual(existing.get()))
            return existing;
    return nullptr;
}

std::shared_ptr<CFontStyle> CFontFamily::styleByName(const CString& name) const
{
    for (const auto& existing : m_styles)
        if (existing->name() == name)
            return existing;
    return nullptr;
}

std::shared_ptr<CFontStyle> CFontFamily::styleByOrd(uint64_t index) const
{
    return index < m_styles.size() ? m_styles[index] : nullptr;
}

CFontDatabase* CFontDatabase::instance()
{
    static CFontDatabase database = [] {
        CFontDatabase db;
        db.enumerateAllFonts();
        return db;
    }();
    return &database;
}

const std::map<CString, std::vector<CString>>& CFontDatabase::candidateFontsForLanguage()
{
    // The first names are the fallback families of the original platform; where they are
    // not installed, the Noto CJK fonts cover Chinese and Japanese, and DejaVu Sans covers
    // the symbols that neither the application font nor the CJK faces hold.
    static const std::map<CString, std::vector<CString>> candidates = {
        {CString("Chinese"), {CString("Heiti TC"), CString("Apple LiGothic"), CString("Noto Sans CJK TC")}},
        {CString("Japanese"), {CString("Heiti TC"), CString("Noto Sans CJK TC")}},
        {CString("Symbols"), {CString("DejaVu Sans")}},
    };
    return candidates;
}

bool CFontDatabase::makeFamily(const CString& fileName, const CString& familyName)
{
    std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
    if (!engine)
        return false;
    engine->setFileName(fileName);
    const CString name = familyName.isEmpty() ? engine->familyName() : familyName;
    if (name.isEmpty())
        return false;
    if (m_families.count(name)) {
        std::shared_ptr<CFontFamily> opened = family(name, true);
        if (!opened)
            return false;
        opened->addStyles(engine, fileName);
        return true;
    }
    auto announced = m_newFamilies.find(name);
    if (announced != m_newFamilies.end()) {
        std::vector<CString>& files = announced->second.files;
        if (std::find(files.begin(), files.end(), fileName) == files.end())
            files.push_back(fileName);
        return true;
    }
    m_newFamilies[name] = tagNewFamily {name, {fileName}};
    return true;
}

void CFontDatabase::initDb()
{
    if (m_installedFonts.empty())
        enumerateAllFonts();
    for (const auto& [name, paths] : m_installedFonts) {
        m_triedFamilies.insert(name);
        for (const CString& path : paths)
            makeFamily(path, name);
    }
}

bool CFontDatabase::initDbWithFamily(const CString& name)
{
    m_triedFamilies.insert(name);
    if (m_installedFonts.empty())
        enumerateAllFonts();
    auto installed = m_installedFonts.find(name);
    if (installed == m_installedFonts.end())
        return false;
    const std::vector<CString> paths = installed->second;
    for (const CString& path : paths)
        makeFamily(path, name);
    return true;
}

bool CFontDatabase::isTryInitForFamily(const CString& name) const { return m_triedFamilies.count(name) != 0; }

std::shared_ptr<CFontFamily> CFontDatabase::family(const CString& name, bool create)
{
    for (const auto& [familyName, opened] : m_families)
        if (familyName.contains(name))
            return opened;
    if (!create)
        return nullptr;
    auto chosen = m_newFamilies.find(name);
    if (chosen == m_newFamilies.end())
        chosen = std::find_if(m_newFamilies.begin(), m_newFamilies.end(),
                              [&](const auto& entry) { return entry.first.contains(name); });
    if (chosen == m_newFamilies.end())
        return nullptr;
    auto opened = std::make_shared<CFontFamily>();
    const CString familyName = chosen->first;
    opened->setFamily(familyName);
    m_families[familyName] = opened;
    const std::vector<CString> files = chosen->second.files;
    m_newFamilies.erase(chosen);
    for (const CString& file : files) {
        std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
        if (!engine)
            continue;
        engine->setFileName(file);
        opened->addStyles(engine, file);
    }
    return opened;
}

void CFontDatabase::ensureSpecialFonts()
{
    static std::once_flag once;
    std::call_once(once, [] { instance()->initSpecialFonts(); });
}

void CFontDatabase::initSpecialFonts()
{
    for (const auto& [language, candidates] : candidateFontsForLanguage()) {
        bool found = false;
        for (const CString& candidate : candidates) {
            if (std::find(m_specialFonts.begin(), m_specialFonts.end(), candidate) != m_specialFonts.end()) {
                found = true;
                break;
            }
            if (initDbWithFamily(candidate)) {
                m_specialFonts.push_back(candidate);
                found = true;
                break;
            }
        }
        if (!found)
            triggerAssertion_x("found", CString("No font found for language ") + language,
                               QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
    }
}
