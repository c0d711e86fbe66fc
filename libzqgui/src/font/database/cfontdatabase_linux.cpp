// The installed fonts through fontconfig: one (family, file) pair per face, the family
// being the face's first family name, as the fonts' own naming gives it.
#include "font/database/cfontdatabase.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

void CFontDatabase::enumerateAllFonts()
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
                continue;
            const CString name = FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family
                                     ? CString(reinterpret_cast<const char*>(family))
                                     : CString();
            std::vector<CString>& paths = m_installedFonts[name];
            const CString path(reinterpret_cast<const char*>(file));
            if (std::find(paths.begin(), paths.end(), path) == paths.end())
                paths.push_back(path);
        }
        FcFontSetDestroy(fonts);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    FcConfigDestroy(config);
}
