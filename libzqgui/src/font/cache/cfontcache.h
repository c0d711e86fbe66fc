#pragma once
// CFontCache: the rasterised glyphs of every font of one graphic context, packed row by
// row into 512 x 512 two-byte atlas textures (luminance and alpha: white, coverage as
// alpha, sampled as four-byte white would be). The cache keeps where each glyph lies and
// where a font's next glyph goes; it also holds the atlases, filed under their name
// hashes, where drawing looks them up.

#include "common/cpixelbuffer.h"
#include "math/point.h"
#include "math/rect.h"
#include "render/cgpuobjects.h"
#include "text/cstring.h"

#include <map>
#include <memory>
#include <vector>

class CFontEngine;
class CGraphicContext;
struct CGlyph;

class CFontCacheGlyph
{
public:
    CFontCacheGlyph() = default;
    CFontCacheGlyph(uint32_t texture, const CRectx<int>& rect, const CPointx<int>& offset)
        : m_valid(true), m_texture(texture), m_rect(rect), m_offset(offset)
    {
    }

    bool isValid() const { return m_valid; }
    // The atlas hash; 0 for a glyph without pixels, which draws nothing.
    uint32_t texture() const { return m_texture; }
    CRectx<int> rectInTexture() const { return m_rect; }
    // The bitmap's place relative to the pen on the baseline.
    CPointx<int> offset() const { return m_offset; }

private:
    bool m_valid = false;
    uint32_t m_texture = 0;
    CRectx<int> m_rect;
    CPointx<int> m_offset;
};

class CFontCache
{
public:
    static constexpr int kAtlasSide = 512;

    struct FONT_TEXTURES
    {
        CString fontName;
        std::vector<uint32_t> textures;
        uint32_t currentTexture = 0;
        int penX = 0;
        int penY = 0;
        int rowHeight = 0;
    };

    // A glyph is filed under its engine's font name (family, style and size) and its code
    // point, compared whole.
    struct GlyphKey
    {
        CString fontName;
        uint32_t code = 0;
        bool operator<(const GlyphKey& other) const
        {
            return code != other.code ? code < other.code : fontName < other.fontName;
        }
    };

    CFontCache();
    ~CFontCache();

    CFontCacheGlyph glyph(CGraphicContext& gc, const std::shared_ptr<CFontEngine>& engine, uint32_t code);
    bool makeNewTextureForFont(CGraphicContext& gc, FONT_TEXTURES& font);
    // The glyph as white with its coverage as alpha, `bytesPerPixel` bytes a pixel: 2 as the
    // atlases hold it (luminance and alpha), 4 for a picture of text (RGBA).
    static CPixelBuffer makeImage(const CGlyph& glyph, int bytesPerPixel);
    void onResetAllObjects();
    // As onResetAllObjects, but the atlases' GL objects are left to the context that
    // forgets them.
    void onForgetObjects();

    // The atlas filed under a hash, or an invalid texture.
    CTexture atlasByHash(uint32_t hash) const;
    const FONT_TEXTURES* fontTextures(const CString& fontName) const;
    size_t numGlyphs() const { return m_glyphs.size(); }

private:
    std::map<GlyphKey, CFontCacheGlyph> m_glyphs;
    std::map<uint32_t, FONT_TEXTURES> m_fonts;
    std::map<uint32_t, CTexture> m_atlases;
};
