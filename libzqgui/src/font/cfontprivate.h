#pragma once
// CFontPrivate: the font behind the CFont handle. It holds its engine from the engine
// registry, falls back to the registry's special engines for characters its face lacks,
// measures text and draws it as textured quads from the context's glyph cache.

#include "common/ccolor.h"
#include "common/cpixelbuffer.h"
#include "font/cache/cfontcache.h"
#include "font/engine/cfontengine.h"
#include "math/point.h"
#include "math/size.h"
#include "render/cbatchrenderer.h"
#include "text/cstringlist.h"

#include <functional>
#include <memory>
#include <vector>

class CFontPrivate
{
public:
    CFontPrivate();
    CFontPrivate(const CString& family, const CString& style, float height);
    ~CFontPrivate();
    CFontPrivate(const CFontPrivate&) = delete;
    CFontPrivate& operator=(const CFontPrivate&) = delete;

    bool isValid() const { return !m_engine.expired(); }
    void setHeight(float height);
    float height() const { return m_height; }
    CString familyName() const { return m_family; }
    CString styleName() const { return m_style; }

    CSizex<float> characterSize(uint32_t code) const;
    CSizex<int> textSize(const CString& text) const;
    float calcBaseLine(const CString& text, uint64_t start, float& descender) const;
    static CStringList splitText(const CString& text);
    CGlyph retrieveGlyphFromEngines(uint32_t code, std::shared_ptr<CFontEngine>& engine) const;
    void loadSpecialFonts() const;

    bool drawText(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color);
    bool drawTextFast(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color)
    {
        return drawText(gc, text, x, y, color);
    }
    std::vector<CBatchRenderer::SEQUENCE> drawTextToBatch(CGraphicContext& gc, const CString& text, float x, float y,
                                                          const CColorf& color, CBatchRenderer* batch);
    CPixelBuffer drawTextIntoImage(const CString& text) const;
    CPixelBuffer drawTextCoverage(const CString& text) const;
    CTexture drawTextIntoTexture(CGraphicContext& gc, const CString& text) const;
    CBatchRenderer::SEQUENCE drawGlyph(CGraphicContext& gc, float x, float y, const CFontCacheGlyph& glyph,
                                       const CColorf& color, CBatchRenderer* batch);
    void onResetAllObjects() {}

    // The top-left corner at which drawText puts a glyph's image `imageWidth` wide for the
    // pen at `pen` on a line whose baseline is at `baseLine`: centred in the glyph's advance,
    // its top `topOffset` from the baseline, rounded up to whole pixels as the quads' corners are.
    static CPointx<int> glyphCorner(float pen, float baseLine, float advanceX, int imageWidth, int topOffset);

    // The code points of a text, decoded once.
    static std::vector<uint32_t> codePoints(const CString& text);

private:
    // The glyph with its image from whichever engine has the character; invalid when none.
    CGlyph drawableGlyph(uint32_t code, std::shared_ptr<CFontEngine>& engine) const;
    float calcBaseLine(const std::vector<uint32_t>& codes, size_t start, float& descender) const;
    // Each glyph of a text placed as an RGBA image with its top-left corner in the text's
    // picture; false when a character or its image cannot be had.
    bool layoutImages(const CString& text,
                      const std::function<bool(const CPixelBuffer& image, int x, int y)>& place) const;

    // Called for each glyph of a text as drawText places it: the code, the glyph with its
    // image, its engine, the pen's position and the line's baseline. False stops the walk.
    using GlyphVisitor = std::function<bool(uint32_t code, const CGlyph& glyph,
                                            const std::shared_ptr<CFontEngine>& engine, float pen, float baseLine)>;
    // The text's lines from (x, y), each glyph visited in turn; the walk ends at a character
    // no font has. False when the visitor stopped it.
    bool walkGlyphs(const CString& text, float x, float y, const GlyphVisitor& visit) const;

    std::weak_ptr<CFontEngine> m_engine;
    mutable std::vector<std::shared_ptr<CFontEngine>> m_specialEngines;
    mutable std::weak_ptr<CFontEngine> m_lastSpecialEngine;
    CString m_family;
    CString m_style;
    float m_height = 0.0f;
    uint32_t m_drawTexture = 0;
    float m_invTextureWidth = 1.0f;
    float m_invTextureHeight = 1.0f;
    uint64_t m_batchVertexBase = 0;
};
