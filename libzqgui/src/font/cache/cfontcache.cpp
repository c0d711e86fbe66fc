#include "font/cache/cfontcache.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "font/engine/cfontengine.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"

#include <cstring>

namespace {

constexpr const char* kSourcePath = "src/font/cache/cfontcache";

} // namespace

CFontCache::CFontCache() = default;
CFontCache::~CFontCache() = default;

CTexture CFontCache::atlasByHash(uint32_t hash) const
{
    auto found = m_atlases.find(hash);
    return found == m_atlases.end() ? CTexture() : found->second;
}

const CFontCache::FONT_TEXTURES* CFontCache::fontTextures(const CString& fontName) const
{
    auto found = m_fonts.find(fontName.hash());
    return found == m_fonts.end() || found->second.fontName != fontName ? nullptr : &found->second;
}

CPixelBuffer CFontCache::makeImage(const CGlyph& glyph, int bytesPerPixel)
{
    if (!glyph.valid || glyph.image.isEmpty() || (bytesPerPixel != 2 && bytesPerPixel != 4))
        return CPixelBuffer();
    const int width = glyph.image.width();
    const int height = glyph.image.height();
    // White where the glyph has ink (black where it has none, a texel that adds nothing),
    // its coverage as alpha.
    CPixelBuffer image;
    if (!image.create(width, height, bytesPerPixel * 8, bytesPerPixel))
        return CPixelBuffer();
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = glyph.image.scanline(y);
        uint8_t* target = image.scanline(y);
        if (!source || !target)
            return CPixelBuffer();
        for (int x = 0; x < width; ++x) {
            const uint8_t c = source[x];
            uint8_t* pixel = target + x * bytesPerPixel;
            std::memset(pixel, c ? 255 : 0, size_t(bytesPerPixel - 1));
            pixel[bytesPerPixel - 1] = c;
        }
    }
    return image;
}

bool CFontCache::makeNewTextureForFont(CGraphicContext& gc, FONT_TEXTURES& font)
{
    if (!gc.isValid())
        return false;
    const CString base = font.fontName + "_" + CString(uint64_t(font.textures.size()), 0);
    // A name whose hash some texture already holds (an atlas of another font, or a texture
    // the program loaded) gets a suffix until it is free: glyphs never go into a texture
    // that is not this font's own new atlas.
    CString name = base;
    for (int attempt = 1; m_atlases.count(name.hash()) || CBatchRenderer::textureByHash(gc, name.hash()).isValid()
                          || name.hash() == 0;
         ++attempt)
        name = base + "_" + CString(attempt);
    const uint32_t hash = name.hash();
    font.currentTexture = hash;
    font.textures.push_back(hash);
    CTexture atlas(gc);
    if (!atlas.create(CSizex<int>(kAtlasSide, kAtlasSide), CTexture::tfLuminanceAlpha, true))
        return false;
    CPixelBuffer clear;
    if (!clear.create(kAtlasSide, kAtlasSide, 16, 2) || !atlas.setImage(clear))
        return false;
    m_atlases[hash] = atlas;
    return true;
}

CFontCacheGlyph CFontCache::glyph(CGraphicContext& gc, const std::shared_ptr<CFontEngine>& engine, uint32_t code)
{
    if (!engine)
        return CFontCacheGlyph();
    const CString fontName = engine->fontName();
    if (fontName.isEmpty())
        return CFontCacheGlyph();
    const GlyphKey key {fontName, code};
    auto cached = m_glyphs.find(key);
    if (cached != m_glyphs.end())
        return cached->second;
    if (!engine->isLoaded())
        return CFontCacheGlyph();
    if (!engine->glyph(code).valid)
        return CFontCacheGlyph();
    const CGlyph rendered = engine->makeGlyphImage(code);
    if (!rendered.valid)
        return CFontCacheGlyph();

    FONT_TEXTURES& font = m_fonts[fontName.hash()];
    if (font.fontName != fontName)
        font = FONT_TEXTURES {fontName, {}, 0, 0, 0, 0};
    if (font.currentTexture == 0)
        makeNewTextureForFont(gc, font);
    CTexture atlas = atlasByHash(font.currentTexture);
    if (!atlas.isValid()) {
        triggerAssertion("sysTexture.isValid()", QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
        return CFontCacheGlyph();
    }
    const CPixelBuffer image = makeImage(rendered, CTexture::bytesPerPixel(CTexture::tfLuminanceAlpha));
    if (image.isEmpty()) {
        const CFontCacheGlyph empty(0, CRectx<int>(0, 0, 0, 0), CPointx<int>(0, 0));
        m_glyphs[key] = empty;
        return empty;
    }
    const int w = image.width();
    const int h = image.height();
    // A glyph as large as an atlas can never be placed: refused at once.
    if (w >= kAtlasSide || h >= kAtlasSide)
        return CFontCacheGlyph();
    int x = font.penX;
    int y = font.penY;
    if (!(font.penX + w < atlas.width() && font.penY + h < atlas.height())) {
        font.penY += font.rowHeight;
        font.penX = 0;
        if (font.penY + h < atlas.height()) {
            x = 0;
            y = font.penY;
        } else {
            if (!makeNewTextureForFont(gc, font))
                return CFontCacheGlyph();
            font.penX = 0;
            font.penY = 0;
            atlas = atlasByHash(font.currentTexture);
            if (!atlas.isValid())
                return CFontCacheGlyph();
            x = 0;
            y = 0;
        }
    }
    if (!atlas.setSubImage(0, image, x, y)) {
        Logger() << QR_LOG_FUNCTION << "error set subimage in texture. glyph = " << fontName + CString(code);
        return CFontCacheGlyph();
    }
    const CFontCacheGlyph record(font.currentTexture, CRectx<int>(x, x + w, y, y + h),
                                 CPointx<int>(int(rendered.leftBearing), int(rendered.topOffset)));
    font.penX = x + w;
    if (h > font.rowHeight)
        font.rowHeight = h;
    m_glyphs[key] = record;
    return record;
}

void CFontCache::onResetAllObjects()
{
    m_glyphs.clear();
    m_fonts.clear();
    m_atlases.clear();
}

void CFontCache::onForgetObjects()
{
    for (auto& [hash, atlas] : m_atlases)
        atlas.forgetTexture();
    onResetAllObjects();
}
