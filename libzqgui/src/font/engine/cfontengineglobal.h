#pragma once
// CFontEngineGlobal: the process-wide registry of font engines. Fonts of equal family,
// style and size share one counted engine; the fallback ("special") engines are kept per
// style name and size.

#include "text/cstring.h"

#include <memory>
#include <vector>

class CFontEngine;
class CFontFamily;
class CFontStyle;

class CFontEngineGlobal
{
public:
    struct EnginesByStyle
    {
        int size = 0;
        std::shared_ptr<CFontEngine> engine;
        int refCount = 0;
    };
    struct EngineType
    {
        std::weak_ptr<CFontStyle> style;
        std::vector<EnginesByStyle> sizes;
    };
    struct SpecialEngines
    {
        int size = 0;
        CString styleName;
        std::vector<std::shared_ptr<CFontEngine>> engines;
        int refCount = 0;
    };

    ~CFontEngineGlobal();
    static CFontEngineGlobal* instance();

    std::shared_ptr<CFontEngine> fontEngine(const CString& family, const CString& style, int size);
    std::shared_ptr<CFontEngine> setCharSizeIntoEngine(const std::shared_ptr<CFontEngine>& engine, int size);
    void releaseEngine(const std::shared_ptr<CFontEngine>& engine);
    std::vector<std::shared_ptr<CFontEngine>> specialFonts(const std::shared_ptr<CFontEngine>& engine, int size);
    std::shared_ptr<CFontStyle> selectStyleForSpecialFonts(const std::shared_ptr<CFontEngine>& engine,
                                                           const std::shared_ptr<CFontFamily>& family);
    void releaseSpecialFonts(const CString& styleName, int size);

    const std::vector<EngineType>& engineTable() const { return m_engines; }
    const std::vector<SpecialEngines>& specialTable() const { return m_specials; }

private:
    CFontEngineGlobal() = default;
    static bool matches(const EngineType& entry, const CString& family, const CString& style);
    static bool holdsStyleOf(const EngineType& entry, const std::shared_ptr<CFontStyle>& style);
    static std::shared_ptr<CFontFamily> loadFamily(const CString& family);

    std::vector<EngineType> m_engines;
    std::vector<SpecialEngines> m_specials;
};
