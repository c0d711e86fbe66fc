#include "2d/cglimageset.h"

#include "common/cpixelbuffer.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <utility>

namespace {

const uint16_t kQuadIndices[6] = {0, 1, 2, 1, 2, 3};

} // namespace

void CGlImageTile::setImage(CGraphicContext&, const CVector2<float>* positions, const CVector2<float>* texCoords)
{
    for (int i = 0; i < 4; ++i) {
        m_positions[size_t(i)] = positions[i];
        m_texCoords[size_t(i)] = texCoords[i];
    }
}

void CGlImageTile::draw(CGraphicContext& gc, CColorf color)
{
    Vertex2D vertices[4];
    for (int i = 0; i < 4; ++i) {
        vertices[i].position = m_positions[size_t(i)];
        vertices[i].texCoord = m_texCoords[size_t(i)];
        vertices[i].color = color;
    }
    const CSizex<float> size = gc.windowSize();
    CBatchRenderer::normailizeCoordValue(vertices, 4, CVector2<float>(size.width(), size.height()));
    const int stride = int(sizeof(Vertex2D));
    CPrimitivesArray array;
    array.setAttribute(aiPosition, 2, vdtFloat, stride, &vertices[0].position);
    array.setAttribute(aiColor, 4, vdtFloat, stride, &vertices[0].color);
    array.setAttribute(aiTexCoord, 2, vdtFloat, stride, &vertices[0].texCoord);
    array.setAttribute(aiIndices, 1, vdtUnsignedShort, 0, kQuadIndices);
    gc.setTexture(0, m_texture);
    gc.setPrimitivesArray(array);
    gc.drawPrimitives(CGraphicContext::ptTriangles, 0, 6);
    gc.resetPrimitivesArray();
    gc.resetTexture(0);
}

int CGlImageSet::nextPowerOfTwo(int value)
{
    int result = 1;
    while (result < value && result <= (1 << 29))
        result *= 2;
    return result;
}

void CGlImageSet::clear()
{
    m_tiles.clear();
    m_size = CSizex<int>(0, 0);
}

void CGlImageSet::addTile(const std::shared_ptr<CGlImageTile>& tile)
{
    if (!tile)
        return;
    m_tiles.push_back(tile);
    int width = 0, height = 0;
    for (const auto& t : m_tiles) {
        width = std::max(width, int(t->positions()[1].x));
        height = std::max(height, int(t->positions()[2].y));
    }
    m_size = CSizex<int>(width, height);
}

std::shared_ptr<CGlImageTile> CGlImageSet::tileByOrd(int ordinal) const
{
    if (ordinal < 0 || ordinal >= int(m_tiles.size()))
        return nullptr;
    return m_tiles[size_t(ordinal)];
}

void CGlImageSet::moveTo(CGlImageSet& target)
{
    target.m_tiles = std::move(m_tiles);
    target.m_size = m_size;
    target.m_maxTextureSize = m_maxTextureSize;
    target.m_cutLimit = 0; // the target re-cuts on its next image
    m_tiles.clear();
    m_size = CSizex<int>(0, 0);
}

void CGlImageSet::draw(CGraphicContext& gc, CColorf color)
{
    for (const auto& tile : m_tiles)
        tile->draw(gc, color);
}

int CGlImageSet::tileLimit(CGraphicContext& gc) const
{
    int contextMax = gc.maxTextureSize();
    if (contextMax == 0)
        return 0;
    if (contextMax == 1) {
        contextMax = gc.maxTextureSize();
        if (contextMax == 1)
            triggerAssertion("maxTextureSize != 1", QR_ASSERT_FUNCTION,
                             "src/2d/cglimageset", __LINE__);
    }
    return (m_maxTextureSize != -1 && m_maxTextureSize <= contextMax) ? m_maxTextureSize : contextMax;
}

bool CGlImageSet::makeTiles(CGraphicContext& gc, int W, int H, int L)
{
    if (L <= 0)
        return false;
    // Tiles no larger than the overlap could never move on: they overlap by one pixel less.
    const int o = std::min(m_interpolatePoints, L - 1);
    m_tiles.clear();
    auto addTileFor = [&](const CRectx<int>& rect, float x0, float x1, float y0, float y1, float u, float v) {
        auto tile = std::make_shared<CGlImageTile>();
        float u0 = 0.0f, u1 = u, v0 = 0.0f, v1 = v;
        // A flipped set is the mirror image of the whole picture: each tile moves to the
        // mirrored place and shows its texture reversed.
        if (m_flipHorizontally) {
            std::swap(u0, u1);
            const float left = float(W) - x1, right = float(W) - x0;
            x0 = left;
            x1 = right;
        }
        if (m_flipVertically) {
            std::swap(v0, v1);
            const float top = float(H) - y1, bottom = float(H) - y0;
            y0 = top;
            y1 = bottom;
        }
        const CVector2<float> positions[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        const CVector2<float> coords[4] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        tile->setImage(gc, positions, coords);
        tile->setTileRect(rect);
        tile->texture() = CTexture(gc);
        m_tiles.push_back(tile);
    };
    if (L > W && L > H) {
        addTileFor(CRectx<int>(0, W, 0, H), 0.0f, float(W), 0.0f, float(H), 1.0f, 1.0f);
        return true;
    }
    auto side = [&](int r, int& s, int& c) {
        const int t = r == o ? r + 1 : r;
        s = std::min(nextPowerOfTwo(t), L);
        c = std::min(r, s);
    };
    int y = 0;
    while (y < H) {
        const int rowStart = y;
        int sh = 0, ch = 0;
        side(H - y, sh, ch);
        int bottom = y + ch;
        int rectBottom = y + sh;
        if (y > o) {
            if (sh < ch + o)
                bottom -= o;
            else if (rectBottom <= H)
                triggerAssertion("potHeight+tileRect.top > size.height()",
                                 QR_ASSERT_FUNCTION, "src/2d/cglimageset",
                                 __LINE__);
            y -= o;
            rectBottom -= o;
        }
        // The texture holds the rows from y on: its coordinates cover exactly the rows the
        // quad shows, overlap included, so the picture is drawn texel for pixel.
        const float v = float(bottom - y) / float(sh);
        int x = 0;
        while (x < W) {
            const int tileStart = x;
            int sw = 0, cw = 0;
            side(W - x, sw, cw);
            int right = x + cw;
            int rectRight = x + sw;
            if (x > o) {
                if (sw < cw + o)
                    right -= o;
                else if (rectRight <= W)
                    triggerAssertion("potWidth+tileRect.left > size.width()",
                                     QR_ASSERT_FUNCTION,
                                     "src/2d/cglimageset", __LINE__);
                x -= o;
                rectRight -= o;
            }
            const float u = float(right - x) / float(sw);
            addTileFor(CRectx<int>(x, rectRight, y, rectBottom), float(x), float(right), float(y), float(bottom), u,
                       v);
            if (right <= tileStart)
                break;
            x = right;
        }
        if (bottom <= rowStart)
            break;
        y = bottom;
    }
    return true;
}

void CGlImageSet::setImage(CGraphicContext& gc, const CPixelBuffer& image)
{
    if (image.isEmpty() || image.width() <= 0 || image.height() <= 0)
        return;
    const CPixelBuffer converted = image.convertToGlFormat();
    const int limit = tileLimit(gc);
    // A new frame of the size, format and cut already shown reuses the tiles and their
    // texture storage: only the pixels are uploaded.
    const bool reuse = !m_tiles.empty() && m_size == image.size() && m_cutLimit == limit
                       && m_cutFlipH == m_flipHorizontally && m_cutFlipV == m_flipVertically
                       && m_cutPoints == m_interpolatePoints && m_cutBpp == converted.bpp()
                       && m_tiles.front()->texture().isValid();
    if (!reuse) {
        m_tiles.clear();
        m_size = CSizex<int>(0, 0);
        if (!makeTiles(gc, image.width(), image.height(), limit))
            return;
        m_size = image.size();
        m_cutLimit = limit;
        m_cutFlipH = m_flipHorizontally;
        m_cutFlipV = m_flipVertically;
        m_cutPoints = m_interpolatePoints;
        m_cutBpp = converted.bpp();
    }
    if (m_tiles.size() == 1 && m_tiles.front()->tileRect().right == image.width()
        && m_tiles.front()->tileRect().bottom == image.height()) {
        CTexture& texture = m_tiles.front()->texture();
        // Four-byte storage for three-byte frames too: the backend sends those up as four
        // bytes a pixel, which GL copies without converting them.
        if (!reuse)
            texture.create(image.size(), CTexture::tfRGBA, false);
        texture.setImage(converted);
        return;
    }
    CPixelBuffer work;
    for (const auto& tile : m_tiles) {
        const CRectx<int>& rect = tile->tileRect();
        const CSizex<int> tileSize(rect.width(), rect.height());
        if (work.isEmpty() || work.size() != tileSize)
            work.create(tileSize.width(), tileSize.height(), converted.bpp(), converted.numChannels());
        work.setSubImage(-rect.left, -rect.top, converted);
        CTexture& texture = tile->texture();
        if (!reuse)
            texture.create(tileSize, converted.bpp() == 32 ? CTexture::tfRGBA : CTexture::tfRGB, true);
        texture.setImage(work);
    }
}
