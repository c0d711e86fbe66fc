#include "view/cpbv_itemdrawer.h"

#include "cpb_view.h"
#include "cphotobrowser.h"
#include "sources/cpb_imagecache.h"

#include "2d/cdraw2d.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturesystem.h"

#include <algorithm>
#include <cmath>
#include <string>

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
    // Every tile of a frame but the first of its size finds its frame stored.
    if (ui.isFrameOpen() && ui.queueStored(gc, key))
        return;
    std::vector<CBatchRenderer::SEQUENCE> stored = ui.sequences(key);
    if (stored.empty()) {
        ui.unbind(gc);
        const CRectx<int> rect(0, size.width(), 0, size.height());
        const int radius = int(v->screenDensity() * kFrameRadius);
        stored.push_back(CDraw2D::fillRoundRect(gc, rect, radius, kFrameFill, ui.batchUi()));
        stored.push_back(CDraw2D::roundRect(gc, rect, radius, kFrameOutline, ui.batchUi()));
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
