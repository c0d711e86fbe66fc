#pragma once
// Draws the contents of the photo browser's tiles: a thumbnail cropped to its centred
// square, fitted into a rectangle and turned upright by the picture's orientation; the
// request for a thumbnail through the browser's image cache; and the batched tile frame.

#include "common/ccolor.h"
#include "math/rect.h"
#include "math/size.h"

#include <memory>

class CGraphicContext;
class CPB_DS_Item;
class CPB_View;

class CPBV_ItemDrawer
{
public:
    CPBV_ItemDrawer();
    ~CPBV_ItemDrawer();
    CPBV_ItemDrawer(const CPBV_ItemDrawer&) = delete;
    CPBV_ItemDrawer& operator=(const CPBV_ItemDrawer&) = delete;

    void setPhotoBrowserView(const std::shared_ptr<CPB_View>& view) { m_view = view; }
    std::shared_ptr<CPB_View> view() const { return m_view.lock(); }

    // Draws the centred square of the item's thumbnail (made ready by requestThumbnail)
    // into `rect`, in pixels from the current origin, modulated by `color`.
    void drawItem(CGraphicContext& gc, unsigned int itemId, const CRectx<int>& rect, const CColorf& color);
    // True when the item's thumbnail can be drawn now; otherwise it has been asked for.
    bool requestThumbnail(CGraphicContext& gc, const std::shared_ptr<CPB_DS_Item>& item);
    // The frame of a tile of `size` at the current origin.
    void renderItemFrame(CGraphicContext& gc, const CSizex<int>& size);

    // The name hash under which the frame of a tile of `size` is stored.
    static unsigned int frameKey(const CSizex<int>& size);

private:
    std::weak_ptr<CPB_View> m_view;
};
