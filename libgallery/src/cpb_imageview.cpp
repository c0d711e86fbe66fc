#include "cpb_imageview.h"

#include "core/tickdue.h"
#include "cpb_imagebar.h"
#include "cphotobrowser.h"
#include "sources/cpb_ds_item.h"
#include "sources/cpb_ds_loaderabstract.h"
#include "sources/cpb_imagecache.h"

#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "common/cguiimageset.h"
#include "core/ctickwake.h"
#include "events/cmouseevent.h"
#include "events/ctouchevent.h"
#include "events/cupdateevent.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/cprogressround.h"

#include <tinyxml.h>

namespace {

struct ArrowLook
{
    CWidget::States state;
    CColorf color;
    float from;
    float to;
};

// The arrows' looks: faint normally, bright with focus, shrunk to the middle while pressed.
const ArrowLook kArrowLooks[] = {
    {CWidget::stNormal, CColorf(0.9f, 0.9f, 0.9f, 0.5f), 0.0f, 1.0f},
    {CWidget::stFocus, CColorf(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 1.0f},
    {CWidget::stPressed, CColorf(0.8f, 0.8f, 0.8f, 1.0f), 0.1f, 0.9f},
};

// The arrows are fixed squares of pixels: 50 from the left and top, and 100 from the right.
constexpr int kArrowSide = 100;
constexpr int kArrowInset = 50;
constexpr int kForwardRightInset = 100;
constexpr float kStripHeight = 100.0f;

} // namespace

CPB_ImageView::CPB_ImageView() : m_queue(std::make_shared<CExecutionQueue>()) {}

CPB_ImageView::~CPB_ImageView() = default;

void CPB_ImageView::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CPB_ImageView", [] {
        auto view = std::make_shared<CPB_ImageView>();
        view->init();
        return std::static_pointer_cast<CWidget>(view);
    });
    CPB_ImageBar::registerInFabric();
}

std::shared_ptr<CButton> CPB_ImageView::makeArrow(const char* texture)
{
    auto button = std::make_shared<CButton>();
    button->init();
    for (const ArrowLook& look : kArrowLooks) {
        CGuiImageSet set;
        set.addTexture(CString(texture));
        set.setColor(look.color);
        if (CGeometryDrawer* drawer = button->drawerByState(look.state))
            drawer->addImageSet(set, CPointx<float>(look.from, look.from), CPointx<float>(look.to, look.to),
                                CGeometryDrawer::ctRelative);
    }
    children().addChild(button);
    return button;
}

void CPB_ImageView::init()
{
    CWidget::init();
    auto image = std::make_shared<CImageView>();
    image->init();
    m_slots += image->signalMouseClicked.connect(
        [this](CImageView* view, CMouseEvent* event) { imageViewMouseClicked(view, event); });
    m_slots += image->signalMouseDblClicked.connect(
        [this](CImageView* view, CMouseEvent* event) { imageViewDblMouseClicked(view, event); });
    m_slots += image->signalTouchTapped.connect(
        [this](CImageView* view, CTouchEvent* event) { imageViewTap(view, event); });
    m_slots += image->signalTouchDblTapped.connect(
        [this](CImageView* view, CTouchEvent* event) { imageViewDblTap(view, event); });
    children().addChild(image);
    m_imageView = image;

    const std::shared_ptr<CButton> back = makeArrow("arrow_left");
    m_slots += back->signal_clicked().connect([this] { backClicked(); });
    m_back = back;
    const std::shared_ptr<CButton> forward = makeArrow("arrow_right");
    m_slots += forward->signal_clicked().connect([this] { forwardClicked(); });
    m_forward = forward;

    auto strip = std::make_shared<CPB_ImageBar>();
    strip->init();
    strip->setVisible(false);
    m_slots += strip->signal_currentItemChanged().connect(
        [this](unsigned long index) { changedCurrentItemInImageBar(index); });
    children().addChild(strip);
    m_imageBar = strip;
    checkUI();
}

void CPB_ImageView::parseXmlParameters(TiXmlNode* node)
{
    CWidget::parseXmlParameters(node);
    if (!node)
        return;
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        if (child->ToElement() && CString(child->Value()) == CString("ImageView"))
            if (const std::shared_ptr<CImageView> image = m_imageView.lock())
                image->parseXmlParameters(child);
    });
}

bool CPB_ImageView::readsXmlElement(const CString& name) const
{
    return name == CString("ImageView");
}

void CPB_ImageView::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser)
{
    m_photoBrowser = browser;
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock())
        strip->setPhotoBrowser(browser);
}

void CPB_ImageView::setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items, unsigned long index)
{
    m_items.assign(items.begin(), items.end());
    m_currentIndex = index < m_items.size() ? index : kNoIndex;
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock()) {
        strip->setItems(items);
        strip->setCurrentItem(m_currentIndex);
    }
    setImage(CPixelBuffer());
    loadItem(m_currentIndex);
    checkUI();
}

void CPB_ImageView::resetItems()
{
    m_items.clear();
    // Whatever is still loading belongs to the list just dropped.
    ++m_generation;
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock()) {
        strip->resetItems();
        strip->setVisible(false);
    }
    checkUI();
}

std::shared_ptr<CPB_DS_Item> CPB_ImageView::currentItem() const
{
    return m_currentIndex < m_items.size() ? m_items[m_currentIndex].lock() : nullptr;
}

void CPB_ImageView::setImage(const CPixelBuffer& image)
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    view->setImage(image, false, nullptr);
    view->setMinScale(view->scaleFitToWindowForImage(image, nullptr));
    view->fitToWindow();
}

void CPB_ImageView::setImageRotation(const CAngle& angle)
{
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        view->setAngle(angle);
}

void CPB_ImageView::fitToWindow()
{
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        view->fitToWindow();
}

void CPB_ImageView::checkUI()
{
    const bool inList = m_currentIndex < m_items.size();
    if (const std::shared_ptr<CButton> back = m_back.lock())
        back->setVisible(inList && m_currentIndex != 0);
    if (const std::shared_ptr<CButton> forward = m_forward.lock())
        forward->setVisible(inList && m_currentIndex + 1 < m_items.size());
}

void CPB_ImageView::showImageBrowserUI()
{
    const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock();
    if (!strip)
        return;
    const float d = screenDensity();
    const float h = kStripHeight * d;
    strip->setGeometry(CGuiRect(CGuiPoint(0, int(float(height()) - h), d), CGuiSize(float(width()), h, d)));
    strip->setVisible(true);
}

void CPB_ImageView::hideImageBrowserUI()
{
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock())
        strip->setVisible(false);
}

void CPB_ImageView::imageViewMouseClicked(CImageView*, CMouseEvent* event)
{
    if (!event)
        return;
    event->accept();
    singleClick();
}

void CPB_ImageView::imageViewTap(CImageView*, CTouchEvent* event)
{
    if (!event)
        return;
    event->accept();
    singleClick();
}

void CPB_ImageView::imageViewDblMouseClicked(CImageView* view, CMouseEvent* event)
{
    if (!view || !event)
        return;
    event->accept();
    doubleClick();
}

void CPB_ImageView::imageViewDblTap(CImageView* view, CTouchEvent* event)
{
    if (!view || !event)
        return;
    event->accept();
    doubleClick();
}

void CPB_ImageView::singleClick()
{
    m_clickPending = true;
    m_clickTime = 0.0f;
}

void CPB_ImageView::doubleClick()
{
    m_clickPending = false;
    m_clickTime = 0.0f;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    if (!view->isFitToWindow())
        view->fitToWindow();
    else
        view->setScale(1.0f);
}

void CPB_ImageView::backClicked()
{
    if (m_currentIndex < m_items.size() && m_currentIndex != 0)
        stepTo(m_currentIndex - 1);
}

void CPB_ImageView::forwardClicked()
{
    if (m_currentIndex < m_items.size() && m_currentIndex + 1 < m_items.size())
        stepTo(m_currentIndex + 1);
}

void CPB_ImageView::stepTo(unsigned long index)
{
    m_currentIndex = index;
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock())
        strip->setCurrentItem(index);
    loadItem(index);
    checkUI();
}

void CPB_ImageView::changedCurrentItemInImageBar(unsigned long index)
{
    if (m_currentIndex >= m_items.size() || index >= m_items.size())
        return;
    m_currentIndex = index;
    loadItem(index);
    checkUI();
}

void CPB_ImageView::loadItem(unsigned long index)
{
    // Every load, even one that cannot start, outdates the results still on their way, so
    // that no earlier photo lands under this index.
    const uint64_t generation = ++m_generation;
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    const std::shared_ptr<CPB_DS_Item> item = index < m_items.size() ? m_items[index].lock() : nullptr;
    const std::shared_ptr<CPB_DS_LoaderAbstract> loader = item ? item->loader() : nullptr;
    if (!loader) {
        if (view && index < m_items.size())
            view->setImage(CPixelBuffer(), false, nullptr);
        if (browser)
            browser->hideInfinityProgress();
        return;
    }
    if (browser)
        browser->showInfinityProgress(true);

    bool previewShown = false;
    if (browser && browser->m_imageCache && view && browser->m_imageCache->imageInCache(item->itemId())) {
        CPB_DS_LoaderAbstract::BaseImageInfo info;
        const CPixelBuffer thumbnail = browser->m_imageCache->imageById(item->itemId(), info);
        if (!thumbnail.isEmpty()) {
            view->setAngle(CAngle(info.rotation, os_degrees));
            view->setImage(thumbnail, false, nullptr);
            view->fitToWindow();
            previewShown = true;
        }
    }
    if (!previewShown && view)
        view->setImage(CPixelBuffer(), false, nullptr);

    // The callbacks run on the loader's thread: they only queue work for the GUI thread, and
    // do nothing once the view (and with it its queue) is gone. The end of a load wakes the
    // host's tick, so the picture is drawn at once rather than at the host's next beat.
    const std::weak_ptr<CExecutionQueue> queue = m_queue;
    const std::shared_ptr<CTickWake> wake = tickWake();
    const std::weak_ptr<CPB_ImageView> self = std::static_pointer_cast<CPB_ImageView>(shared_from_this_nothrow());
    CPB_DS_LoaderAbstract::LoadParams params;
    params.sampleSize = 0;
    params.callbackProgress = CCallback<float>(std::function<void(float)>([queue, self, generation](float progress) {
        if (const std::shared_ptr<CExecutionQueue> q = queue.lock())
            q->invokeQueued([self, generation, progress] {
                if (const std::shared_ptr<CPB_ImageView> v = self.lock())
                    v->loadProgress(generation, progress);
            });
    }));
    params.callbackImageInfo = CCallback<CPixelBuffer, CPB_DS_LoaderAbstract::BaseImageInfo>(
        std::function<void(CPixelBuffer, CPB_DS_LoaderAbstract::BaseImageInfo)>(
            [queue, self, generation, wake](CPixelBuffer image, CPB_DS_LoaderAbstract::BaseImageInfo info) {
                const std::shared_ptr<CExecutionQueue> q = queue.lock();
                if (!q)
                    return;
                q->invokeQueued([self, generation, image, info] {
                    if (const std::shared_ptr<CPB_ImageView> v = self.lock())
                        v->loadFinished(generation, image, info.rotation, info.flipHorizontal, info.flipVertical);
                });
                if (wake)
                    wake->wake();
            }));
    params.callbackError = CCallback<>(std::function<void()>([queue, self, generation, wake] {
        const std::shared_ptr<CExecutionQueue> q = queue.lock();
        if (!q)
            return;
        q->invokeQueued([self, generation] {
            if (const std::shared_ptr<CPB_ImageView> v = self.lock())
                v->loadFailed(generation);
        });
        if (wake)
            wake->wake();
    }));
    loader->loadImageForItem(item, params);
}

void CPB_ImageView::loadProgress(uint64_t generation, float progress)
{
    if (generation != m_generation)
        return;
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (const std::shared_ptr<CProgressRound> ring = browser ? browser->m_progressRound.lock() : nullptr) {
        ring->setProgressType(CProgressRound::ptRing);
        ring->setValue(progress);
    }
}

void CPB_ImageView::loadFinished(uint64_t generation, const CPixelBuffer& image, float rotation, bool flipH,
                                 bool flipV)
{
    if (generation != m_generation)
        return;
    if (const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock())
        browser->hideInfinityProgress();
    setImageRotation(CAngle(rotation, os_degrees));
    setImage(image);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock()) {
        view->setFlipHorizontally(flipH);
        view->setFlipVertically(flipV);
    }
}

void CPB_ImageView::loadFailed(uint64_t generation)
{
    if (generation != m_generation)
        return;
    if (const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock())
        browser->hideInfinityProgress();
}

void CPB_ImageView::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    m_queue->processQueue();
    if (!m_clickPending || !event)
        return;
    m_clickTime += event->elapsed();
    if (m_clickTime < kClickDelayMs) {
        coretickpace::noteHostDueWithin(kClickDelayMs - m_clickTime);
        return;
    }
    m_clickPending = false;
    m_clickTime = 0.0f;
    const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock();
    if (m_items.empty() || !strip)
        return;
    if (strip->isVisible())
        strip->setVisible(false);
    else
        showImageBrowserUI();
}

void CPB_ImageView::onSizeChanged(CGuiEvent* event)
{
    CWidget::onSizeChanged(event);
    const int W = width();
    const int H = height();
    const float d = screenDensity();
    if (const std::shared_ptr<CImageView> view = m_imageView.lock()) {
        view->setGeometry(CGuiRect(size()));
        const CPixelBuffer image = view->image();
        if (!image.isEmpty())
            view->setMinScale(view->scaleFitToWindowForImage(image, nullptr));
    }
    if (const std::shared_ptr<CButton> back = m_back.lock())
        back->setGeometry(CGuiRect(kArrowInset, kArrowInset, kArrowInset + kArrowSide, kArrowInset + kArrowSide, d));
    if (const std::shared_ptr<CButton> forward = m_forward.lock())
        forward->setGeometry(CGuiRect(W - kForwardRightInset - kArrowSide, kArrowInset, W - kForwardRightInset,
                                      kArrowInset + kArrowSide, d));
    if (const std::shared_ptr<CPB_ImageBar> strip = m_imageBar.lock()) {
        const float h = kStripHeight * d;
        strip->setGeometry(CGuiRect(CGuiPoint(0, int(float(H) - h), d), CGuiSize(float(W), h, d)));
    }
}
