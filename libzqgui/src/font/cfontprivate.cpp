#include "font/cfontprivate.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "font/database/cfontdatabase.h"
#include "font/engine/cfontengineglobal.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSourcePath = "src/font/cfontprivate";
constexpr uint32_t kLineFeed = 10;
constexpr uint32_t kCarriageReturn = 13;

} // namespace

std::vector<uint32_t> CFontPrivate::codePoints(const CString& text)
{
    std::vector<uint32_t> codes;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (!p)
        return codes;
    const unsigned char* end = p + text.dataSize();
    codes.reserve(text.dataSize());
    while (p < end) {
        const unsigned char lead = *p;
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (end - p < length)
            length = 1;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int i = 1; i < length; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        codes.push_back(code);
        p += length;
    }
    return codes;
}

CFontPrivate::CFontPrivate() = default;

CFontPrivate::CFontPrivate(const CString& family, const CString& style, float height)
{
    std::shared_ptr<CFontEngine> engine = CFontEngineGlobal::instance()->fontEngine(family, style, int(height));
    if (!engine || !engine->isLoaded()) {
        triggerAssertion_x("engine->isLoaded()", "Font engine not loaded",
                           QR_ASSERT_FUNCTION, kSourcePath, __LINE__);
        return;
    }
    m_engine = engine;
    m_family = family;
    m_style = style;
    m_height = height;
}

CFontPrivate::~CFontPrivate()
{
    CFontEngineGlobal::instance()->releaseEngine(m_engine.lock());
    if (!m_specialEngines.empty())
        CFontEngineGlobal::instance()->releaseSpecialFonts(m_style, int(m_height));
}

void CFontPrivate::setHeight(float height)
{
    if (!m_specialEngines.empty()) {
        CFontEngineGlobal::instance()->releaseSpecialFonts(m_style, int(m_height));
        m_specialEngines.clear();
        m_lastSpecialEngine.reset();
    }
    m_height = height;
    m_engine = CFontEngineGlobal::instance()->setCharSizeIntoEngine(m_engine.lock(), int(height));
}

void CFontPrivate::loadSpecialFonts() const
{
    // The fallback families exist once the database has set them up; text that needs one
    // sets them up itself when nothing did before.
    CFontDatabase::ensureSpecialFonts();
    if (m_specialEngines.empty())
        m_specialEngines = CFontEngineGlobal::instance()->specialFonts(m_engine.lock(), int(m_height));
}

CGlyph CFontPrivate::retrieveGlyphFromEngines(uint32_t code, std::shared_ptr<CFontEngine>& engine) const
{
    std::shared_ptr<CFontEngine> own = m_engine.lock();
    if (!own)
        return CGlyph();
    CGlyph glyph = own->glyphMetrics(code);
    if (glyph.valid) {
        engine = own;
        return glyph;
    }
    loadSpecialFonts();
    if (m_specialEngines.empty())
        return CGlyph();
    std::shared_ptr<CFontEngine> last = m_lastSpecialEngine.lock();
    if (last && last->isLoaded()) {
        glyph = last->glyphMetrics(code);
        if (glyph.valid) {
            engine = last;
            return glyph;
        }
    }
    for (const auto& special : m_specialEngines) {
        glyph = special->glyphMetrics(code);
        if (glyph.valid) {
            engine = special;
            m_lastSpecialEngine = special;
            return glyph;
        }
    }
    triggerAssertion_u(CString("Failed to load glyph for symbol ") + CString(uint64_t(code), 0, 16),
                       QR_ASSERT_FUNCTION,
                       kSourcePath, __LINE__);
    return CGlyph();
}

CGlyph CFontPrivate::drawableGlyph(uint32_t code, std::shared_ptr<CFontEngine>& engine) const
{
    if (!retrieveGlyphFromEngines(code, engine).valid)
        return CGlyph();
    return engine->makeGlyphImage(code);
}

CSizex<float> CFontPrivate::characterSize(uint32_t code) const
{
    std::shared_ptr<CFontEngine> own = m_engine.lock();
    if (!own)
        return CSizex<float>(0, 0);
    if (code == kLineFeed)
        return CSizex<float>(0, own->height());
    if (code == kCarriageReturn)
        return CSizex<float>(0, 0);
    std::shared_ptr<CFontEngine> engine;
    const CGlyph glyph = retrieveGlyphFromEngines(code, engine);
    return glyph.valid ? CSizex<float>(glyph.advanceX, glyph.advanceY) : CSizex<float>(0, 0);
}

CSizex<int> CFontPrivate::textSize(const CString& text) const
{
    std::shared_ptr<CFontEngine> own = m_engine.lock();
    if (!own)
        return CSizex<int>(0, 0);
    if (text.isEmpty())
        return CSizex<int>(0, int(own->height()));
    const std::vector<uint32_t> codes = codePoints(text);
    float lineWidth = 0.0f;
    float advanceHeight = 0.0f;
    size_t lineStart = 0;
    int widest = 0;
    int total = 0;
    for (size_t i = 0; i <= codes.size(); ++i) {
        if (i == codes.size() || codes[i] == kLineFeed) {
            // A line is drawn from the highest ascender to the deepest descender of the fonts
            // its characters come from: a fallback font with a taller ascender moves the
            // baseline down, and the height must follow it or the descenders fall outside.
            float descender = 0.0f;
            const float baseLine = calcBaseLine(codes, lineStart, descender);
            total += int(std::max({own->height(), advanceHeight, baseLine + descender}));
            widest = std::max(widest, int(lineWidth));
            lineWidth = 0.0f;
            advanceHeight = 0.0f;
            lineStart = i + 1;
        } else if (codes[i] != kCarriageReturn) {
            const CSizex<float> size = characterSize(codes[i]);
            lineWidth += size.width();
            advanceHeight = std::max(advanceHeight, size.height());
        }
    }
    return CSizex<int>(widest, total);
}

float CFontPrivate::calcBaseLine(const CString& text, uint64_t start, float& descender) const
{
    return calcBaseLine(codePoints(text), size_t(start), descender);
}

float CFontPrivate::calcBaseLine(const std::vector<uint32_t>& codes, size_t start, float& descender) const
{
    std::shared_ptr<CFontEngine> own = m_engine.lock();
    if (!own)
        return 0.0f;
    if (codes.empty())
        return own->baseLine();
    descender = 0.0f;
    float baseLine = own->baseLine();
    for (size_t i = start; i < codes.size() && codes[i] != kLineFeed; ++i) {
        if (codes[i] == kCarriageReturn)
            continue;
        std::shared_ptr<CFontEngine> engine;
        if (!retrieveGlyphFromEngines(codes[i], engine).valid)
            return 0.0f;
        baseLine = std::max(baseLine, engine->baseLine());
        descender = std::max(descender, engine->descender());
    }
    return baseLine;
}

CStringList CFontPrivate::splitText(const CString& text)
{
    return CStringList::splitString(text, CString("\n"), false, false);
}

CBatchRenderer::SEQUENCE CFontPrivate::drawGlyph(CGraphicContext& gc, float x, float y, const CFontCacheGlyph& glyph,
                                                 const CColorf& color, CBatchRenderer* batch)
{
    if (!gc.isValid() || !glyph.isValid())
        return CBatchRenderer::SEQUENCE();
    const CRectx<int> r = glyph.rectInTexture();
    const float x0 = std::ceil(x);
    const float x1 = std::ceil(float(r.right - r.left) + x);
    const float y0 = std::ceil(y);
    const float y1 = std::ceil(float(r.bottom - r.top) + y);
    if (glyph.texture() == 0)
        return CBatchRenderer::SEQUENCE();
    if (glyph.texture() != m_drawTexture) {
        m_drawTexture = glyph.texture();
        const CTexture atlas = CBatchRenderer::textureByHash(gc, m_drawTexture);
        m_invTextureWidth = atlas.width() > 0 ? 1.0f / float(atlas.width()) : 1.0f;
        m_invTextureHeight = atlas.height() > 0 ? 1.0f / float(atlas.height()) : 1.0f;
        if (!batch)
            gc.setTexture(0, atlas);
        else
            m_batchVertexBase = batch->numVertices(m_drawTexture, CGraphicContext::ptTriangles);
    }
    const float ul = float(r.left) * m_invTextureWidth;
    const float vt = float(r.top) * m_invTextureHeight;
    const float ur = float(r.right) * m_invTextureWidth;
    const float vb = float(r.bottom) * m_invTextureHeight;
    Vertex2D vertices[4];
    const float corners[4][4] = {{x0, y0, ul, vt}, {x1, y0, ur, vt}, {x0, y1, ul, vb}, {x1, y1, ur, vb}};
    for (int i = 0; i < 4; ++i) {
        vertices[i].position = CVector2<float>(corners[i][0], corners[i][1]);
        vertices[i].color = color;
        vertices[i].texCoord = CVector2<float>(corners[i][2], corners[i][3]);
        vertices[i].normalized = false;
    }
    static const uint32_t kQuadIndices[6] = {0, 1, 2, 1, 2, 3};
    if (batch) {
        batch->addGeometry(m_drawTexture, CGraphicContext::ptTriangles, vertices, 4, false);
        CBatchRenderer::SEQUENCE sequence = batch->addIndices(m_drawTexture, CGraphicContext::ptTriangles,
                                                              kQuadIndices, 6, size_t(m_batchVertexBase));
        m_batchVertexBase += 4;
        return sequence;
    }
    const CSizex<float> window = gc.windowSize();
    if (window.width() != 0 && window.height() != 0) {
        const float side = std::max(window.width(), window.height());
        for (Vertex2D& vertex : vertices) {
            vertex.position = CVector2<float>(vertex.position.x / side, vertex.position.y / side);
            vertex.normalized = true;
        }
    }
    CPrimitivesArray array;
    const int stride = int(sizeof(Vertex2D));
    array.setAttribute(aiPosition, 2, vdtFloat, stride, &vertices[0].position);
    array.setAttribute(aiColor, 4, vdtFloat, stride, &vertices[0].color);
    array.setAttribute(aiTexCoord, 2, vdtFloat, stride, &vertices[0].texCoord);
    array.setAttribute(aiIndices, 1, vdtUnsignedInt, 0, kQuadIndices);
    gc.setPrimitivesArray(array);
    gc.drawPrimitives(CGraphicContext::ptTriangles, 0, 6);
    gc.resetPrimitivesArray();
    return CBatchRenderer::SEQUENCE();
}

CPointx<int> CFontPrivate::glyphCorner(float pen, float baseLine, float advanceX, int imageWidth, int topOffset)
{
    return CPointx<int>(int(std::ceil(pen + advanceX / 2.0f - float(imageWidth) / 2.0f)),
                        int(std::ceil(baseLine + float(topOffset))));
}

bool CFontPrivate::walkGlyphs(const CString& text, float x, float y, const GlyphVisitor& visit) const
{
    const std::vector<uint32_t> codes = codePoints(text);
    float descender = 0.0f;
    float baseLine = y + calcBaseLine(codes, 0, descender);
    float pen = x;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint32_t code = codes[i];
        if (code == kCarriageReturn)
            continue;
        if (code == kLineFeed) {
            baseLine += descender;
            descender = 0.0f;
            baseLine += calcBaseLine(codes, i + 1, descender);
            pen = x;
            continue;
        }
        std::shared_ptr<CFontEngine> engine;
        const CGlyph glyph = drawableGlyph(code, engine);
        if (!glyph.valid)
            break;
        if (!visit(code, glyph, engine, pen, baseLine))
            return false;
        pen += glyph.advanceX;
    }
    return true;
}

bool CFontPrivate::drawText(CGraphicContext& gc, const CString& text, float x, float y, const CColorf& color)
{
    // A font without engine draws nothing and says so.
    if (!gc.isValid() || text.isEmpty() || !isValid())
        return false;
    gc.setBlendMode(CBlendMode());
    gc.setStandardProgram(CGraphicContext::spTexture);
    CFontCache& cache = gc.fontCache();
    m_drawTexture = 0;
    m_batchVertexBase = 0;
    CBatchRenderer batch;
    const bool walked = walkGlyphs(text, x, y,
                                   [&](uint32_t code, const CGlyph& glyph, const std::shared_ptr<CFontEngine>& engine,
                                       float pen, float baseLine) {
                                       const CFontCacheGlyph record = cache.glyph(gc, engine, code);
                                       if (!record.isValid())
                                           return false;
                                       const CRectx<int> r = record.rectInTexture();
                                       const CPointx<int> corner = glyphCorner(pen, baseLine, glyph.advanceX,
                                                                               r.right - r.left, record.offset().y);
                                       drawGlyph(gc, float(corner.x), float(corner.y), record, color, &batch);
                                       return true;
                                   });
    if (!walked)
        return false;
    for (size_t i = 0; i < batch.numGeometry(); ++i) {
        uint32_t texture = 0;
        CGraphicContext::PrimitiveType type = CGraphicContext::ptTriangles;
        if (batch.geometryTypeByOrd(i, texture, type))
            batch.renderGeometryThrowPrimitivesArray(gc, texture, type, true);
    }
    m_drawTexture = 0;
    return true;
}

std::vector<CBatchRenderer::SEQUENCE> CFontPrivate::drawTextToBatch(CGraphicContext& gc, const CString& text, float x,
                                                                    float y, const CColorf& color,
                                                                    CBatchRenderer* batch)
{
    std::vector<CBatchRenderer::SEQUENCE> sequences;
    if (!batch || !gc.isValid() || text.isEmpty())
        return sequences;
    const CSizex<int> size = textSize(text);
    if (size.width() < 1 || size.height() < 1)
        return sequences;
    CFontCache& cache = gc.fontCache();
    m_drawTexture = 0;
    m_batchVertexBase = 0;
    for (const CString& line : splitText(text)) {
        const std::vector<uint32_t> codes = codePoints(line);
        float descender = 0.0f;
        y += calcBaseLine(codes, 0, descender);
        float pen = x;
        for (uint32_t code : codes) {
            if (code == kCarriageReturn)
                continue;
            std::shared_ptr<CFontEngine> engine;
            const CGlyph glyph = drawableGlyph(code, engine);
            if (!glyph.valid)
                break;
            const CFontCacheGlyph record = cache.glyph(gc, engine, code);
            if (!record.isValid())
                return {};
            const float w = float(record.rectInTexture().right - record.rectInTexture().left);
            CBatchRenderer::SEQUENCE sequence =
                drawGlyph(gc, std::ceil(pen + glyph.advanceX / 2.0f - w / 2.0f),
                          std::ceil(float(record.offset().y) + y), record, color, batch);
            if (sequence.isValid())
                sequences.push_back(sequence);
            pen += glyph.advanceX;
        }
        y += descender;
    }
    m_drawTexture = 0;
    return sequences;
}

bool CFontPrivate::layoutImages(const CString& text,
                                const std::function<bool(const CPixelBuffer& image, int x, int y)>& place) const
{
    const CStringList lines = splitText(text);
    int top = 0;
    for (const CString& line : lines) {
        const std::vector<uint32_t> codes = codePoints(line);
        float descender = 0.0f;
        top = int(calcBaseLine(codes, 0, descender) + float(top));
        float pen = 0.0f;
        for (uint32_t code : codes) {
            if (code == kCarriageReturn)
                continue;
            std::shared_ptr<CFontEngine> engine;
            const CGlyph glyph = drawableGlyph(code, engine);
            if (!glyph.valid)
                return false;
            const CPixelBuffer image = CFontCache::makeImage(glyph, 4);
            if (!image.isEmpty() && !place(image, int(pen), int(glyph.topOffset) + top))
                return false;
            pen += glyph.advanceX;
        }
        top = int(float(top) + descender);
    }
    return true;
}

CPixelBuffer CFontPrivate::drawTextIntoImage(const CString& text) const
{
    if (text.isEmpty())
        return CPixelBuffer();
    const CSizex<int> size = textSize(text);
    if (size.width() < 1 || size.height() < 1 || splitText(text).size() == 0)
        return CPixelBuffer();
    CPixelBuffer picture;
    if (!picture.create(size.width(), size.height(), 32, 4))
        return CPixelBuffer();
    const bool drawn = layoutImages(text, [&](const CPixelBuffer& image, int x, int y) {
        picture.setSubImage(x, y, image);
        return true;
    });
    return drawn ? picture : CPixelBuffer();
}

CPixelBuffer CFontPrivate::drawTextCoverage(const CString& text) const
{
    const CSizex<int> size = textSize(text);
    if (text.isEmpty() || size.width() < 1 || size.height() < 1)
        return CPixelBuffer();
    CPixelBuffer picture;
    if (!picture.create(size.width(), size.height(), 8, 1))
        return CPixelBuffer();
    for (int y = 0; y < size.height(); ++y)
        std::memset(picture.scanline(y), 0, size_t(size.width()));
    // The same walk as drawText's from (0, 0): lines, pens and corners.
    walkGlyphs(text, 0.0f, 0.0f,
               [&](uint32_t, const CGlyph& glyph, const std::shared_ptr<CFontEngine>&, float pen, float baseLine) {
                   const CPixelBuffer& image = glyph.image;
                   const CPointx<int> corner =
                       glyphCorner(pen, baseLine, glyph.advanceX, image.width(), int(glyph.topOffset));
                   for (int row = 0; row < image.height(); ++row) {
                       const int y = corner.y + row;
                       const uint8_t* source = image.scanline(row);
                       if (y < 0 || y >= size.height() || !source)
                           continue;
                       uint8_t* target = picture.scanline(y);
                       for (int column = 0; column < image.width(); ++column) {
                           const int x = corner.x + column;
                           if (x < 0 || x >= size.width())
                               continue;
                           // Glyphs that overlap cover as blended ink does: a + b (1 - a).
                           const int a = source[column];
                           target[x] = uint8_t(a + (target[x] * (255 - a) + 127) / 255);
                       }
                   }
                   return true;
               });
    return picture;
}

CTexture CFontPrivate::drawTextIntoTexture(CGraphicContext& gc, const CString& text) const
{
    if (!gc.isValid())
        return CTexture();
    // The text is composed in memory first and uploaded whole, so every texel the glyphs do
    // not cover is transparent rather than whatever the new storage held.
    const CPixelBuffer picture = drawTextIntoImage(text);
    if (picture.isEmpty())
        return CTexture();
    CTexture texture(gc);
    if (!texture.create(picture.size(), CTexture::tfRGBA, false) || !texture.setSubImage(0, picture, 0, 0))
        return CTexture();
    return texture;
}
