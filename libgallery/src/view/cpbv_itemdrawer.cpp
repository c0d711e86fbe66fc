#include "view/cpbv_itemdrawer.h"

#include "cpb_view.h"
#include "cphotobrowser.h"
#include "sources/cpb_imagecache.h"

#include "2d/cdraw2d.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr float kFrameRadius = 10.0f;

const CColorf kFrameFill(0.0f, 0.0f, 0.0f, 0.2f);
const CColorf kFrameOutline(64.0f / 255.0f, 64.0f / 255.0f, 64.0f / 255.0f, 1.0f);

// Pixels to the drawing layer's model-view units.
float toUnits(CGraphicContext& gc, float pixels)
{
    const CSizex<float> window = gc.windowSize();
    if (window.width() == 0.0f || window.height() == 0.0f)
        return pixels;
    return pixels / std::max(window.width(), window.height());
}

// Which pixels of a grid the pieces of `sequence` light, as the rasteriser lights them:
// triangles by their pixel centres, horizontal lines from the pixel they start on up to the
// one they end on. False for anything else (a slanted line, a point, a normalised vertex).
bool rasterise(const CBatchRenderer& batch, const CBatchRenderer::SEQUENCE& sequence, int width, int height,
               std::vector<uint8_t>& lit)
{
    const CBatchRenderer::GEOMETRY* geometry = batch.geometry(sequence.key);
    if (geometry && sequence.isValid()) {
        const bool indexed = !geometry->indices.empty();
        const uint64_t total = indexed ? geometry->indices.size() : geometry->vertices.size();
        const uint64_t end = std::min<uint64_t>(total, sequence.start + sequence.count);
        std::vector<CVector2<float>> points;
        for (uint64_t i = sequence.start; i < end; ++i) {
            const uint64_t index = indexed ? geometry->indices[size_t(i)] : i;
            if (index >= geometry->vertices.size() || geometry->vertices[size_t(index)].normalized)
                return false;
            points.push_back(geometry->vertices[size_t(index)].position);
        }
        const auto light = [&](int x, int y) {
            if (x >= 0 && y >= 0 && x < width && y < height)
                lit[size_t(y) * size_t(width) + size_t(x)] = 1;
        };
        switch (sequence.key.type) {
        case CGraphicContext::ptTriangles:
            for (size_t t = 0; t + 2 < points.size(); t += 3) {
                const CVector2<float> a = points[t], b = points[t + 1], c = points[t + 2];
                const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                if (area == 0.0f)
                    continue;
                const auto side = [&](const CVector2<float>& p, const CVector2<float>& q, float x, float y) {
                    return ((q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x)) * (area > 0.0f ? 1.0f : -1.0f);
                };
                const int x0 = int(std::floor(std::min({a.x, b.x, c.x})));
                const int x1 = int(std::ceil(std::max({a.x, b.x, c.x})));
                const int y0 = int(std::floor(std::min({a.y, b.y, c.y})));
                const int y1 = int(std::ceil(std::max({a.y, b.y, c.y})));
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                        if (side(a, b, px, py) >= 0.0f && side(b, c, px, py) >= 0.0f && side(c, a, px, py) >= 0.0f)
                            light(x, y);
                    }
            }
            break;
        case CGraphicContext::ptLines:
            for (size_t l = 0; l + 1 < points.size(); l += 2) {
                const CVector2<float> from = points[l], to = points[l + 1];
                if (from.y != to.y)
                    return false;
                const int y = int(std::floor(from.y));
                const float lo = std::min(from.x, to.x), hi = std::max(from.x, to.x);
                for (int x = int(std::floor(lo)); float(x) < hi + 1.0f; ++x) {
                    const float centre = float(x) + 0.5f;
                    const bool inside = from.x < to.x ? (centre >= lo && centre < hi) : (centre > lo && centre <= hi);
                    if (inside)
                        light(x, y);
                }
            }
            break;
        default:
            return false;
        }
    }
    for (const CBatchRenderer::SEQUENCE& child : sequence.children) {
        if (!rasterise(batch, child, width, height, lit))
            return false;
    }
    return true;
}

// The tile frame as a picture of (w + 1) x (h + 1) texels: the same pixels as its
// translucent fill with the outline over it, drawn as geometry. Empty when the shapes are
// not of the kinds rasterise knows.
CPixelBuffer framePicture(CGraphicContext& gc, const CSizex<int>& size, int radius)
{
    const int w = size.width() + 1;
    const int h = size.height() + 1;
    if (w <= 1 || h <= 1)
        return CPixelBuffer();
    CBatchRenderer shapes;
    const CRectx<int> rect(0, size.width(), 0, size.height());
    const CBatchRenderer::SEQUENCE fill = CDraw2D::fillRoundRect(gc, rect, radius, kFrameFill, &shapes);
    const CBatchRenderer::SEQUENCE outline = CDraw2D::roundRect(gc, rect, radius, kFrameOutline, &shapes);
    std::vector<uint8_t> filled(size_t(w) * size_t(h), 0);
    std::vector<uint8_t> outlined(size_t(w) * size_t(h), 0);
    if (!rasterise(shapes, fill, w, h, filled) || !rasterise(shapes, outline, w, h, outlined))
        return CPixelBuffer();
    CPixelBuffer picture;
    if (!picture.create(w, h, 32, 4))
        return CPixelBuffer();
    const auto channel = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = picture.scanline(y);
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            const CColorf* colour = outlined[at] ? &kFrameOutline : filled[at] ? &kFrameFill : nullptr;
            uint8_t* texel = row + 4 * x;
            if (!colour) {
                std::memset(texel, 0, 4);
                continue;
            }
            texel[0] = channel(colour->r);
            texel[1] = channel(colour->g);
            texel[2] = channel(colour->b);
            texel[3] = channel(colour->a);
        }
    }
    return picture;
}

// The texture of the frame of tiles of `size` with corners of `radius`.
unsigned int frameTexture(const CSizex<int>& size, int radius)
{
    const std::string name = "itemFrameTexture" + std::to_string(size.width()) + "x" + std::to_string(size.height())
                             + "r" + std::to_string(radius);
    return CString(name.c_str()).hash();
}

} // namespace

CPBV_ItemDrawer::CPBV_ItemDrawer() = default;

CPBV_ItemDrawer::~CPBV_ItemDrawer() = default;

unsigned int CPBV_ItemDrawer::frameKey(const CSizex<int>& size)
{
    const std::string name = "itemFrame" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    return CString(name.c_str()).hash();
}

void CPBV_ItemDrawer::drawItem(CGraphicContext& gc, unsigned int itemId, const CRectx<int>& rect,
                               const CColorf& color)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!gc.isValid() || !browser)
        return;
    const std::shared_ptr<CPB_ImageCache> cache = v->imageCache();
    if (!cache)
        return;
    // Thumbnails share atlas textures: every quad of one atlas goes out in one draw call.
    const std::optional<CPB_ThumbnailAtlas::Place> place = cache->thumbnailTexture(gc, itemId);
    if (!place)
        return;
    const int tw = place->rect.width();
    const int th = place->rect.height();
    if (tw <= 0 || th <= 0)
        return;
    CPBV_UiSequences& ui = browser->m_uiSequences;
    ui.unbind(gc);
    const CPB_DS_LoaderAbstract::BaseImageInfo info = cache->imageInfo(itemId);

    // The centred square of the picture.
    const int side = std::min(tw, th);
    const int ox = place->rect.left;
    const int oy = place->rect.top;
    const CRectx<int> source = tw < th ? CRectx<int>(ox, ox + tw, oy + th / 2 - tw / 2, oy + th / 2 - tw / 2 + tw)
                                       : CRectx<int>(ox + tw / 2 - th / 2, ox + tw / 2 - th / 2 + th, oy, oy + th);
    const unsigned int textureHash = place->texture;
    // The largest square in the rectangle, centred in it.
    const int rw = rect.right - rect.left;
    const int rh = rect.bottom - rect.top;
    const float s = std::min(float(rw) / float(side), float(rh) / float(side)) * float(side);
    if (s <= 0.0f)
        return;
    const float x = std::floor(float(rect.left + rw / 2) - s / 2.0f);
    const float y = std::floor(float(rect.top + rh / 2) - s / 2.0f);
    const int S = int(std::floor(s));
    const float half = toUnits(gc, float(S) / 2.0f);

    // About the square's centre: the picture's own flips first, then its turn, as the
    // orientation tag describes how to make the stored pixels upright. A flip alone would
    // otherwise be shown mirrored.
    const CMatrix4f transform =
        gc.matrixModelView()
            .translate(toUnits(gc, x), toUnits(gc, y), 0.0f)
            .translate(half, half, 0.0f)
            .multiply(CMatrix4f::makeRotation(CAngle::fromDegrees(info.rotation), 0.0f, 0.0f, 1.0f))
            .scale(info.flipHorizontal ? -1.0f : 1.0f, info.flipVertical ? -1.0f : 1.0f, 1.0f)
            .translate(-half, -half, 0.0f);
    gc.pushMatrixModelView();
    gc.setMatrixModelView(transform);
    if (ui.isFrameOpen()) {
        const CBatchRenderer::SEQUENCE quad =
            CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(S), float(S), textureHash, source, color, ui.scratch());
        ui.queueScratch(gc, {quad});
    } else {
        CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(S), float(S), textureHash, source, color, nullptr);
    }
    gc.popMatrixModelView();
}

bool CPBV_ItemDrawer::requestThumbnail(CGraphicContext& gc, const std::shared_ptr<CPB_DS_Item>& item)
{
    const std::shared_ptr<CPB_View> v = view();
    if (!gc.isValid() || !item || !v || !v->photoBrowser())
        return false;
    const std::shared_ptr<CPB_ImageCache> cache = v->imageCache();
    if (!cache)
        return false;
    CPB_DS_LoaderAbstract::LoadParams params;
    return cache->requestThumbnail(gc, item, params);
}

void CPBV_ItemDrawer::renderItemFrame(CGraphicContext& gc, const CSizex<int>& size)
{
    const unsigned int key = frameKey(size);
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!browser)
        return;
    CPBV_UiSequences& ui = browser->m_uiSequences;
    const int radius = int(v->screenDensity() * kFrameRadius);
    const unsigned int texture = frameTexture(size, radius);
    CTextureSystem& textures = gc.textureSystem();
    // The frame is one picture, drawn as one quad per tile: its fill and outline as geometry
    // cost hundreds of vertices per tile. Made again when the GL context lost it.
    if (!textures.existTextureWithHash(texture)) {
        const CPixelBuffer picture = framePicture(gc, size, radius);
        if (!picture.isEmpty() && textures.createNewTexture(gc, texture, picture, false))
            ui.addSequences(key, {});
    }
    // Every tile of a frame but the first of its size finds its frame stored.
    if (ui.isFrameOpen() && ui.queueStored(gc, key))
        return;
    std::vector<CBatchRenderer::SEQUENCE> stored = ui.sequences(key);
    if (stored.empty()) {
        ui.unbind(gc);
        const CRectx<int> rect(0, size.width(), 0, size.height());
        const CBatchRenderer::SEQUENCE quad =
            textures.existTextureWithHash(texture)
                ? CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(size.width() + 1), float(size.height() + 1), texture,
                                       CRectx<int>(0, size.width() + 1, 0, size.height() + 1), CColorf::white(),
                                       ui.batchUi())
                : CBatchRenderer::invalidSequence();
        if (quad.isValid()) {
            stored.push_back(quad);
        } else {
            stored.push_back(CDraw2D::fillRoundRect(gc, rect, radius, kFrameFill, ui.batchUi()));
            stored.push_back(CDraw2D::roundRect(gc, rect, radius, kFrameOutline, ui.batchUi()));
        }
        ui.addSequences(key, stored);
        ui.prepare(gc, 1.0f, v.get());
    }
    if (ui.isFrameOpen()) {
        ui.queueStored(gc, key);
        return;
    }
    ui.bind(gc);
    ui.batchUi()->renderGeometry(gc, stored);
}
