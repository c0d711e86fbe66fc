#include "font/engine/cfontengineglobal.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "font/database/cfontdatabase.h"
#include "font/engine/cfontengine.h"

namespace {

constexpr const char* kSourcePath = "src/font/engine/cfontengineglobal";

} // namespace

CFontEngineGlobal::~CFontEngineGlobal() { Logger() << QR_LOG_FUNCTION; }

CFontEngineGlobal* CFontEngineGlobal::instance()
{
    static CFontEngineGlobal registry;
    return &registry;
}

bool CFontEngineGlobal::matches(const EngineType& entry, const CString& family, const CString& style)
{
    std::shared_ptr<CFontStyle> held = entry.style.lock();
    if (!held || held->name() != style)
        return false;
    std::shared_ptr<CFontFamily> owner = held->family();
    return owner && owner->family() == family;
}

bool CFontEngineGlobal::holdsStyleOf(const EngineType& entry, const std::shared_ptr<CFontStyle>& style)
{
    if (style)
        return entry.style.lock() == style;
    return entry.style.expired();
}

std::shared_ptr<CFontFamily> CFontEngineGlobal::loadFamily(const CString& family)
{
    CFontDatabase* database = CFontDatabase::instance();
    std::shared_ptr<CFontFamily> found = database->family(family, true);
    if (!found) {
        if (!database->isTryInitForFamily(family))
            database->initDbWithFamily(family);
        found = database->family(family, true);
    }
    return found;
}

std::shared_ptr<CFontEngine> CFontEngineGlobal::fontEngine(const CString& family, const CString& style, int size)
{
    for (EngineType& entry : m_engines) {
        if (!matches(entry, family, style))
            continue;
        for (EnginesByStyle& record : entry.sizes) {
            if (record.size == size) {
                ++record.refCount;
                return record.engine;
            }
        }
    }
    std::shared_ptr<CFontEngine> engine = CFontEngine::makeDefaultEngine();
    if (!engine)
        return nullptr;
    std::shared_ptr<CFontFamily> familyObject = loadFamily(family);
    if (!familyObject) {
        triggerAssertion_x("family.get()", "Font family not loaded", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
        return nullptr;
    }
    std::shared_ptr<CFontStyle> styleObject = familyObject->styleByName(style);
    engine->setStyle(styleObject);
    if (!engine->isLoaded()) {
        triggerAssertion_x("engine->isLoaded()", "Font engine not loaded", QR_ASSERT_FUNCTION, kSourcePath,
                           __LINE__);
        return nullptr;
    }
    engine->setCharSize(float(size));
    for (EngineType& entry : m_engines) {
        if (matches(entry, family, style)) {
            entry.sizes.push_back(EnginesByStyle {size, engine, 1});
            return engine;
        }
    }
    m_engines.push_back(EngineType {styleObject, {EnginesByStyle {size, engine, 1}}});
    return engine;
}

std::shared_ptr<CFontEngine> CFontEngineGlobal::setCharSizeIntoEngine(const std::shared_ptr<CFontEngine>& engine,
                                                                      int size)
{
    if (!engine)
        return nullptr;
    std::shared_ptr<CFontStyle> style = engine->style();
    for (EngineType& entry : m_engines) {
        if (!holdsStyleOf(entry, style))
            continue;
        for (EnginesByStyle& record : entry.sizes) {
            if (record.engine != engine)
                continue;
            if (record.refCount == 1) {
                record.size = size;
                engine->setCharSize(float(size));
                return engine;
            }
            --record.refCount;
            break;
        }
    }
    std::shared_ptr<CFontFamily> family = style ? style->family() : nullptr;
    return fontEngine(family ? family->family() : CString(), style ? style->name() : CString(), size);
}

void CFontEngineGlobal::releaseEngine(const std::shared_ptr<CFontEngine>& engine)
{
    if (!engine)
        return;
    std::shared_ptr<CFontStyle> style = engine->style();
    for (EngineType& entry : m_engines) {
        if (!holdsStyleOf(entry, style))
            continue;
        for (auto record = entry.sizes.begin(); record != entry.sizes.end(); ++record) {
            if (record->engine != engine)
                continue;
            if (--record->refCount <= 0)
                entry.sizes.erase(record);
            break;
        }
    }
}

std::vector<std::shared_ptr<CFontEngine>> CFontEngineGlobal::specialFonts(const std::shared_ptr<CFontEngine>& engine,
                                                                          int size)
{
    if (!engine)
        return {};
    std::shared_ptr<CFontStyle> engineStyle = engine->style();
    const CString styleName = engineStyle ? engineStyle->name() : CString();
    for (SpecialEngines& record : m_specials) {
        if (record.size == size && record.styleName == styleName) {
            ++record.refCount;
            return record.engines;
        }
    }
    std::vector<std::shared_ptr<CFontEngine>> engines;
    for (const CString& familyName : CFontDatabase::instance()->specialFonts()) {
        Logger() << QR_LOG_FUNCTION << "loading special family" << familyName;
        std::shared_ptr<CFontFamily> family = loadFamily(familyName);
        if (!family) {
            triggerAssertion_x("family.get()", "Font family not loaded", QR_ASSERT_FUNCTION, kSourcePath,
                               __LINE__);
            return {};
        }
        std::shared_ptr<CFontStyle> style = family->styleByName(styleName);
        if (!style)
            style = selectStyleForSpecialFonts(engine, family);
        if (!style) {
            triggerAssertion_x("style.get()", "Font style not found", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
            return {};
        }
        Logger() << QR_LOG_FUNCTION << "selected style for family:" << style->name();
        std::shared_ptr<CFontEngine> special = CFontEngine::makeDefaultEngine();
        special->setStyle(style);
        if (!special->isLoaded()) {
            triggerAssertion_x("engine->isLoaded()", "Font engine not loaded", QR_ASSERT_FUNCTION, kSourcePath,
                               __LINE__);
            return {};
        }
        special->setCharSize(float(size));
        engines.push_back(special);
    }
    m_specials.push_back(SpecialEngines {size, styleName, engines, 1});
    return engines;
}

std::shared_ptr<CFontStyle> CFontEngineGlobal::selectStyleForSpecialFonts(const std::shared_ptr<CFontEngine>& engine,
                                                                          const std::shared_ptr<CFontFamily>& family)
{
    if (!engine || !family || !engine->style())
        return nullptr;
    const std::shared_ptr<CFontStyle> wanted = engine->style();
    for (uint64_t i = 0; i < family->numStyles(); ++i) {
        std::shared_ptr<CFontStyle> style = family->styleByOrd(i);
        if (style && style->bold() == wanted->bold() && style->italic() == wanted->italic())
            return style;
    }
    return family->styleByOrd(0);
}

void CFontEngineGlobal::releaseSpecialFonts(const CString& styleName, int size)
{
    for (auto record = m_specials.begin(); record != m_specials.end(); ++record) {
        if (record->size != size || record->styleName != styleName)
            continue;
        if (record->refCount-- <= 1)
            m_specials.erase(record);
        return;
    }
}
