#include "cpb_imagebar.h"

#include "cpb_view.h"
#include "cphotobrowser.h"
#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"
#include "sources/cpb_imagecache.h"

#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "layout/clinearlayout.h"
#include "render/cgraphiccontext.h"
#include "widgets/cscrollarea.h"

#include <algorithm>

namespace {

// Sizes in density-independent pixels: the current cell, how much smaller the others are,
// the gap before each cell, the thumbnail's inset in its cell, and the constant tail.
constexpr float kBigSide = 80.0f;
constexpr float kShrink = 20.0f;
constexpr float kGap = 10.0f;
constexpr float kInset = 5.0f;
constexpr float kLead = 20.0f;
constexpr float kTailPixels = 20.0f;
constexpr float kFrameRadius = 10.0f;

const CColorf kDimmed(0.8f, 0.8f, 0.8f, 1.0f);
const CColorf kBackdrop(0.5f, 0.5f, 0.5f, 0.5f);
const CColorf kFrame(0.3f, 0.3f, 0.3f, 1.0f);

} // namespace

CPB_ImageBar::CPB_ImageBar() = default;

CPB_ImageBar::~CPB_ImageBar() = default;

void CPB_ImageBar::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CPB_ImageBar", [] {
        auto strip = std::make_shared<CPB_ImageBar>();
        strip->init();
        return std::static_pointer_cast<CWidget>(strip);
    });
}

void CPB_ImageBar::init()
{
    CWidget::init();
    auto area = std::make_shared<CScrollArea>();
    area->init();
    auto content = std::make_shared<CWidget>();
    content->init();
    m_slots += area->signal_contentPositionChanged().connect(
        [this](CPointx<float> position) { contentPositionChanged(position); });
    // Installed before the scroll area's own filter, so that this one sees every event first.
    content->installEventFilter(this, &CPB_ImageBar::contentEventFilter);
    content->setBackgroundColor(CColorf(127.0f / 255.0f, 127.0f / 255.0f, 127.0f / 255.0f, 1.0f));
    m_scrollArea = area;
    m_contentWidget = content;
    auto layout = std::make_shared<CVerticalLayout>();
    layout->addItem(std::static_pointer_cast<CWidget>(area));
    setLayout(layout);
    children().addChild(area);
    area->setContentWidget(content);
}

void CPB_ImageBar::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser)
{
    m_photoBrowser = browser;
}

CPB_ImageBar::Cells CPB_ImageBar::cells() const
{
    const float d = screenDensity();
    Cells c;
    c.big = int(kBigSide * d);
    c.small = c.big - int(kShrink * d);
    c.gap = kGap * d;
    return c;
}

CSizex<int> CPB_ImageBar::itemSize() const
{
    const int big = cells().big;
    return CSizex<int>(big, big);
}

CSizex<float> CPB_ImageBar::calcAreaSize() const
{
    if (!m_scrollArea.lock())
        return CSizex<float>(0.0f, 0.0f);
    const float d = screenDensity();
    const Cells c = cells();
    const float n = float(m_items.size());
    return CSizex<float>(kLead * d + n * (float(c.small) + c.gap) + kTailPixels, 0.0f);
}

void CPB_ImageBar::setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
{
    resetItems();
    m_items.assign(items.begin(), items.end());
    if (!m_items.empty())
        m_currentIndex = 0;
    if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
        area->setContentSize(calcAreaSize(), true);
}

void CPB_ImageBar::resetItems()
{
    m_items.clear();
    m_currentIndex = kNoIndex;
    if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
        area->setContentSize(CSizex<float>(0.0f, 0.0f), true);
}

void CPB_ImageBar::setCurrentItem(unsigned long index)
{
    if (index >= m_items.size())
        return;
    m_currentIndex = index;
    scrollTo(index);
    needRedraw();
}

void CPB_ImageBar::forgetFirstVisible()
{
    m_firstVisibleIndex = kNoIndex;
    m_firstVisibleX = std::numeric_limits<float>::max();
}

void CPB_ImageBar::scrollTo(unsigned long index)
{
    const std::shared_ptr<CScrollArea> area = m_scrollArea.lock();
    if (index >= m_items.size() || !area)
        return;
    if (float(width()) >= calcAreaSize().width()) {
        forgetFirstVisible();
        return;
    }
    const float d = screenDensity();
    const float first = kGap * d;
    const float x = index == 0 ? first
                               : first + (float(cells().big) - kShrink * d + kGap * d) * float(index - 1);
    area->setContentPosition(CPointx<float>(x, 0.0f));
}

void CPB_ImageBar::contentPositionChanged(CPointx<float>)
{
    forgetFirstVisible();
    needRedraw();
}

void CPB_ImageBar::contentEventFilter(std::shared_ptr<CWidget>, CGuiEvent* event)
{
    if (!event)
        return;
    switch (event->eventType()) {
    case CGuiEvent::MouseClick:
        if (auto* mouse = dynamic_cast<CMouseEvent*>(event))
            onClick(screenPos2WidgetPos(CGuiPoint(mouse->pos().x_sc(), mouse->pos().y_sc(), screenDensity())));
        break;
    case CGuiEvent::TouchTap:
        contentOnTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::Paint:
        event->accept();
        contentOnDraw(dynamic_cast<CPaintEvent*>(event));
        break;
    default:
        break;
    }
}

void CPB_ImageBar::contentOnTap(CTouchEvent* event)
{
    if (!event)
        return;
    event->accept();
    onClick(screenPos2WidgetPos(CGuiPoint(event->pos().x_sc(), event->pos().y_sc(), screenDensity())));
}

void CPB_ImageBar::contentOnMouseClick(CMouseEvent* event)
{
    if (event)
        onClick(screenPos2WidgetPos(CGuiPoint(event->pos().x_sc(), event->pos().y_sc(), screenDensity())));
}

void CPB_ImageBar::onClick(const CGuiPoint& point)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    if (m_firstVisibleIndex == kNoIndex || !m_scrollArea.lock() || !content || m_firstVisibleIndex >= m_items.size())
        return;
    const Cells c = cells();
    const float px = float(point.x());
    const float W = float(content->width());
    float x = m_firstVisibleX;
    for (unsigned long i = m_firstVisibleIndex; i < m_items.size() && x < W; ++i) {
        const float w = float(i == m_currentIndex ? c.big : c.small);
        if (px >= x + c.gap && x + c.gap + w > px) {
            m_currentIndex = i;
            m_signalCurrentItemChanged.invoke(i);
            needRedraw();
            return;
        }
        x += c.gap + w;
    }
}

void CPB_ImageBar::onDraw(CPaintEvent* event)
{
    CWidget::onDraw(event);
}

void CPB_ImageBar::contentOnDraw(CPaintEvent* event)
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    const std::shared_ptr<CPB_View> grid = browser ? browser->m_view.lock() : nullptr;
    const std::shared_ptr<CScrollArea> area = m_scrollArea.lock();
    if (!event || !content || !browser || !grid || !browser->m_imageCache || !area)
        return;
    CGraphicContext& gc = event->gc();
    CGuiRect clip(size());
    toScreen(clip);
    gc.setClipRect(CRectx<int>(clip.left(), clip.right(), clip.top(), clip.bottom()));
    const float W = float(content->width());
    const float H = float(content->height());
    CDraw2D::fillRect(gc, 0.0f, 0.0f, W, H, kBackdrop, nullptr);

    const float d = screenDensity();
    const Cells c = cells();
    const float yBig = float((int(H) - c.big) / 2);
    const float ySmall = yBig + float(int(kShrink * d));
    const int m = int(kInset * d);
    const float areaWidth = calcAreaSize().width();

    unsigned long index = 0;
    float x = 0.0f;
    if (m_firstVisibleIndex != kNoIndex) {
        index = m_firstVisibleIndex;
        x = m_firstVisibleX;
    } else if (W > areaWidth) {
        x = (W - areaWidth) * 0.5f;
    } else {
        x = -area->contentPosition().x_sc();
    }

    const CSizex<float> window = gc.windowSize();
    const float longer = window.width() != 0.0f && window.height() != 0.0f ? std::max(window.width(), window.height())
                                                                           : 1.0f;
    gc.pushMatrixModelView();
    const CMatrix4f saved = gc.matrixModelView();
    for (; index < m_items.size(); ++index) {
        const bool current = index == m_currentIndex;
        const int w = current ? c.big : c.small;
        if (x < 0.0f && x + float(w) < 0.0f) {
            x += float(w) + c.gap;
            continue;
        }
        if (m_firstVisibleIndex == kNoIndex) {
            m_firstVisibleIndex = index;
            m_firstVisibleX = x;
        }
        x += c.gap;
        if (const std::shared_ptr<CPB_DS_Item> item = m_items[index].lock()) {
            const float y = current ? yBig : ySmall;
            gc.setMatrixModelView(CMatrix4f(saved).translate(x / longer, y / longer, 0.0f));
            CDraw2D::fillRect(gc, CRectx<int>(0, w, 0, w), kFrame, nullptr);
            CPB_DS_LoaderAbstract::LoadParams params;
            if (browser->m_imageCache->requestThumbnail(gc, item, params)) {
                if (const auto place = browser->m_imageCache->thumbnailTexture(gc, item->itemId()))
                    CDraw2D::drawTexture(gc, float(m), float(m), float(w - m), float(w - m), place->texture,
                                         place->rect, current ? CColorf::white() : kDimmed, nullptr);
            }
            if (current)
                CDraw2D::roundRect(gc, CRectx<int>(0, c.big, 0, c.big), int(kFrameRadius * grid->screenDensity()),
                                   CColorf::red(), nullptr);
        }
        x += float(w);
        if (x >= W)
            break;
    }
    gc.setMatrixModelView(saved);
    gc.popMatrixModelView();
    gc.resetClipRect();
}
