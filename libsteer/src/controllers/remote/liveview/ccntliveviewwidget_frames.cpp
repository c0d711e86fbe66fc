// The live-view widget's frames: following the session, taking the decoder's newest picture
// at paint time, the preferences that shape the picture, what is drawn over it (status text
// and grid), the histograms and the highlighting and decoder switches.
#include "controllers/remote/liveview/ccntliveviewwidget.h"

#include "2d/cdraw2d.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "common/cpixelbuffer.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewdrawer.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cguievent.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/cprogressdialog.h"
#include "widgets/cscrollarea.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr const char* kSource = "src/controllers/remote/liveview/ccntliveviewwidget";
constexpr const char* kShowOverlayHistogram = "Preferences/General/ShowOverlayHistogram";

bool settingBool(const char* key, bool fallback)
{
    return CSettings(false).value(key, ZQVariant(fallback)).toBool(false);
}

int settingInt(const char* key, int fallback)
{
    return CSettings(false).value(key, ZQVariant(fallback)).toInt32(false);
}

// The picture a paint shows out of the decoder's list: a preview or review image before
// any live-view frame, else the newest frame. Only the newest is shown, so a slow display
// builds no backlog: the list is emptied. With `liveViewOnly` nothing is taken while a
// preview or review image waits. The decoder's image mutex is held by the caller.
std::optional<CLiveViewUnpacker::IMAGE> takeNewestPicture(std::vector<CLiveViewUnpacker::IMAGE>& list,
                                                          bool liveViewOnly)
{
    if (list.empty())
        return std::nullopt;
    const CLiveViewUnpacker::IMAGE* choice = &list.back();
    for (const CLiveViewUnpacker::IMAGE& candidate : list) {
        if (candidate.kind != CLiveViewUnpacker::ikLiveView) {
            if (liveViewOnly)
                return std::nullopt;
            choice = &candidate;
            break;
        }
    }
    std::optional<CLiveViewUnpacker::IMAGE> picked = *choice;
    list.clear();
    return picked;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Following the session

void CCntLiveViewWidget::sessionStarted()
{
    const std::shared_ptr<CSession> session = controller() ? getSession() : nullptr;
    if (!session)
        return;
    const std::shared_ptr<CLiveViewUnpacker> unpacker = session->lvUnpacker();
    if (unpacker) {
        // Runs on the decoder thread: it only marks the frame and asks for a paint.
        const std::weak_ptr<CLiveViewUnpacker> source = unpacker;
        m_newImageSlot =
            unpacker->signal_imageCreated().connect(std::function<void()>([this, source] { imageCreated(source); }));
        const std::shared_ptr<CHistogramWidget> overlay = histogramWidget();
        if (overlay && overlay->isVisible())
            unpacker->setEnableCreateHistogram(true);
        unpacker->setEnableDetectFocus(m_detectFocus);
    } else {
        m_newImageSlot.disconnect();
    }
    m_lvUnpacker = unpacker;
    if (const std::shared_ptr<CCamera> camera = getCamera()) {
        const std::weak_ptr<CButton> button = m_btnVideoRec;
        m_videoStartedSlot = camera->signal_videoRecordingStarted().connect(std::function<void()>([button] {
            if (const std::shared_ptr<CButton> b = button.lock())
                b->setVisible(true);
        }));
        m_videoStoppedSlot = camera->signal_videoRecordingStopped().connect(std::function<void()>([button] {
            if (const std::shared_ptr<CButton> b = button.lock())
                b->setVisible(false);
        }));
        if (const std::shared_ptr<CCameraLV> lv = camera->liveView())
            m_zoomSlot = lv->signal_zoomChanged().connect(std::function<void()>([this] { checkZoomLabel(); }));
    }
    m_lastZoom = 0;
    // A session may start with live view on already (a camera plugged in again keeps its
    // state): no change of state follows then, so the frames are taken from here on.
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        m_lvEnabled = session->state(CSession::stLiveView);
        m_newFrame = true;
    }
    if (session->state(CSession::stLiveView))
        overlayLvEnabled();
    needRedraw();
}

void CCntLiveViewWidget::sessionStopped()
{
    m_videoStartedSlot.disconnect();
    m_videoStoppedSlot.disconnect();
    m_zoomSlot.disconnect();
    m_newImageSlot.disconnect();
    m_lvUnpacker.reset();
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        m_lvEnabled = false;
        m_newFrame = true;
        m_takenFrame.reset();
    }
    if (const std::shared_ptr<CHistogramWidget> overlay = histogramWidget())
        overlay->setHistogram(nullptr);
    overlaySessionStopped();
    needRedraw();
}

void CCntLiveViewWidget::stateChanged(CSession::enStates state, bool on)
{
    if (state != CSession::stLiveView)
        return;
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        m_lvEnabled = on;
        m_newFrame = true;
        // A frame taken for a paint that has not come is not shown once live view is off.
        if (!on)
            m_takenFrame.reset();
    }
    if (on) {
        overlayLvEnabled();
        const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock();
        if (settingBool(kShowOverlayHistogram, false) && unpacker)
            unpacker->setEnableCreateHistogram(true);
    } else {
        clearAveragingBuffer();
        overlayLvDisaled();
        resetHistogram();
    }
    m_lastZoom = 0;
    needRedraw();
}

void CCntLiveViewWidget::imageCreated(const std::weak_ptr<CLiveViewUnpacker>& source)
{
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        // The decoder stores its picture before it signals: a paint may have taken it in
        // between, and then nothing new is left to draw. A paint asked for anyway would
        // redraw the same frame.
        if (const std::shared_ptr<CLiveViewUnpacker> unpacker = source.lock()) {
            std::lock_guard<CMutex> images(unpacker->mutexImages());
            if (unpacker->images().empty())
                return;
        }
        m_newFrame = true;
    }
    needRedraw();
}

void CCntLiveViewWidget::takeNextFrame()
{
    std::shared_ptr<ZQHistogram> histogram;
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        m_takesFramesAhead = true;
        // A picture taken before and not painted yet stays the one the paint shows.
        if (!m_newFrame || m_takenFrame || m_reviewType != 0)
            return;
        const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock();
        if (!unpacker)
            return;
        {
            std::lock_guard<CMutex> images(unpacker->mutexImages());
            m_takenFrame = takeNewestPicture(unpacker->images(), true);
        }
        if (!m_takenFrame)
            return;
        histogram = m_takenFrame->histogram;
    }
    // Outside the frame mutex, as at paint time: a slot may wait for the decoder thread.
    m_signalHistogramCreated.invoke(histogram);
}

// ---------------------------------------------------------------------------------------
// Frames at paint time

void CCntLiveViewWidget::imageView_onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    std::optional<CLiveViewUnpacker::IMAGE> picked;
    bool takenAhead = false;
    if (!takeFrameForPaint(picked, takenAhead))
        return;
    // While the camera's view is zoomed the scroll area stands for the camera's zoomed area,
    // not for the picture: the picture's own layout (its angle, its scale) resets the range,
    // so the area, as the user may have dragged it, is put back after the frame is laid out.
    if (m_lastZoom != 0)
        if (const std::shared_ptr<CImageView> zoomed = m_imageView.lock())
            if (const std::shared_ptr<CScrollArea> area = zoomed->scrollArea())
                m_zoomContentPos = area->contentPosition();
    if (picked)
        takePicture(*picked, takenAhead);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        showFrame(*view, event->gc());
}

bool CCntLiveViewWidget::takeFrameForPaint(std::optional<CLiveViewUnpacker::IMAGE>& picked, bool& takenAhead)
{
    // The picture is copied out under the decoder's mutex, which is released before anything
    // is dispatched: a slot of the signals the paint sends may wait for the decoder thread,
    // and the decoder thread takes that mutex for every frame.
    bool newerWaiting = false;
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        if (!m_newFrame)
            return false;
        // The change is taken now, with or without a picture waiting: a change of state that
        // brings no picture (live view switched off) is drawn once. Left set, each draw's
        // empty picture asked for the next draw, and the window redrew without end.
        m_newFrame = false;
        const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock();
        if (m_takenFrame) {
            // The picture whose histogram went out with the request for this paint.
            picked = std::move(m_takenFrame);
            m_takenFrame.reset();
            takenAhead = true;
            if (unpacker) {
                std::lock_guard<CMutex> images(unpacker->mutexImages());
                newerWaiting = !unpacker->images().empty();
            }
        } else if (unpacker) {
            std::lock_guard<CMutex> images(unpacker->mutexImages());
            std::vector<CLiveViewUnpacker::IMAGE>& list = unpacker->images();
            // Where the host takes frames ahead of its paints, a frame decoded after the take
            // is left for the next one: shown now, its histogram would reach the panel during
            // this paint and cost the window a composition of its own.
            if (m_takesFramesAhead && m_reviewType == 0 && !list.empty() &&
                std::all_of(list.begin(), list.end(), [](const CLiveViewUnpacker::IMAGE& i) {
                    return i.kind == CLiveViewUnpacker::ikLiveView;
                }))
                newerWaiting = true;
            else
                picked = takeNewestPicture(list, false);
        } else {
            m_image = ZQImageFile();
        }
        // A picture decoded after the take asked for its paint before this one began, so
        // this paint counts as drawing it: it asks again, for the next frame of the window.
        if (newerWaiting)
            m_newFrame = true;
    }
    if (newerWaiting)
        needRedraw();
    return true;
}

void CCntLiveViewWidget::takePicture(CLiveViewUnpacker::IMAGE& picture, bool takenAhead)
{
    switch (picture.kind) {
    case CLiveViewUnpacker::ikLiveView:
        m_histogramHandedOut = takenAhead;
        liveViewData(picture);
        m_histogramHandedOut = false;
        break;
    case CLiveViewUnpacker::ikFastPreview:
        reviewData(picture);
        break;
    case CLiveViewUnpacker::ikReview:
        // A time-lapse shows none of its shots; the set has no time-lapse controller yet
        // that could be working, so a reachable set is all that is asked.
        if (getControllers())
            reviewData(picture);
        break;
    default:
        break;
    }
}

void CCntLiveViewWidget::showFrame(CImageView& view, CGraphicContext& gc)
{
    CPixelBuffer pixels;
    bool show = false;
    bool enabled = false;
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        enabled = m_lvEnabled;
        if (!m_lvEnabled && m_reviewType == 0)
            m_image = ZQImageFile();
        if (m_image.isCreated()) {
            pixels = CPixelBuffer(m_image);
            m_image.destroy();
            show = true;
        }
    }
    // The view and the overlays are drawn after this, in the paint in progress: what is
    // changed here asks for no second paint.
    const CDesktop::RedrawHold hold(desktop());
    if (view.effectInProgress()) {
        // Only a frame taken now replaces a picture of the slide; an empty one would blank it.
        if (!show)
            return;
        if (m_reviewType != 0)
            view.setImage(pixels, true, &gc);
        else
            view.setNewImageInCurrentEffect(pixels, true, &gc);
    } else if (m_reviewType != 0) {
        // The review picture stays.
    } else if (enabled) {
        if (show) {
            view.setImage(pixels, true, &gc);
            if (m_displayOneToOne)
                view.setScale(1.0f);
            else
                view.fitToWindow();
        }
    } else if (!view.image().isEmpty()) {
        // Cleared once: clearing asks for a paint, and clearing on every paint would keep
        // the window repainting for as long as live view is off.
        view.setImage(CPixelBuffer());
    }
    if (m_lastZoom != 0)
        if (const std::shared_ptr<CScrollArea> area = view.scrollArea()) {
            area->setContentSize(m_zoomContentSize, false);
            area->setContentPosition(m_zoomContentPos);
        }
}

void CCntLiveViewWidget::liveViewData(const CLiveViewUnpacker::IMAGE& picture)
{
    if (!picture.image.isCreated())
        return;
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        if (!m_lvEnabled)
            return;
    }
    const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock();
    if (unpacker && unpacker->lvUnpackingPaused())
        return;
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
    if (!lv)
        return;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    const int zoom = lv->zoom();
    if (zoom != m_lastZoom) {
        m_lastZoom = zoom;
        const std::shared_ptr<CScrollArea> area = view ? view->scrollArea() : nullptr;
        if (area && zoom != 0) {
            const CSize frame = lv->frameSize();
            const CSize whole = lv->wholeSize();
            const CPoint position = lv->position();
            // The camera's offset and range, as the picture is shown: a drag moves the shown
            // picture, and its position goes back to the camera's frame when it is sent.
            int x = position.x, y = position.y;
            int w = whole.width() - frame.width(), h = whole.height() - frame.height();
            fromCameraFrame(x, y, w, h);
            m_zoomContentSize = CSizex<float>(float(w), float(h));
            m_zoomContentPos = CPointx<float>(float(x), float(y));
            area->setContentSize(m_zoomContentSize, false);
            area->setContentPosition(m_zoomContentPos);
        }
    } else if (zoom != 0) {
        // The frames asked for before the zoom changed still carry the old sizes: the range
        // follows the frames until the zoomed ones arrive.
        const CSize frame = lv->frameSize();
        const CSize whole = lv->wholeSize();
        int x = 0, y = 0;
        int w = whole.width() - frame.width(), h = whole.height() - frame.height();
        fromCameraFrame(x, y, w, h);
        const CSizex<float> range{float(w), float(h)};
        const std::shared_ptr<CScrollArea> area = view ? view->scrollArea() : nullptr;
        if (area && (range.width() != m_zoomContentSize.width() || range.height() != m_zoomContentSize.height())) {
            m_zoomContentSize = range;
            area->setContentSize(m_zoomContentSize, false);
        }
    }
    {
        std::lock_guard<CMutex> lock(m_frameMutex);
        m_image = picture.image;
    }
    const CCameraLV::Rotation rotation = m_lvRotation == 1 ? picture.rotation : CCameraLV::Rotation(m_lvRotation);
    const int angle = angleForRotation(rotation);
    if (view) {
        const CDesktop::RedrawHold hold(desktop());
        view->setAngle(CAngle::fromDegrees(float(angle)));
    }
    if (m_reviewType == 0)
        setImageHistogram(picture);
    if (m_imageUnpackedSignalEnabled)
        m_signalImageUnpacked.invoke(picture.image, static_cast<unsigned short>(angle));
}

int CCntLiveViewWidget::angleForRotation(CCameraLV::Rotation rotation)
{
    switch (rotation) {
    case CCameraLV::rt90:
        return 90;
    case CCameraLV::rt270:
        return 270;
    case CCameraLV::rt180:
        return 180;
    default:
        return 0;
    }
}

namespace {

// Turns a point and the size of the picture it lies in counterclockwise by `angle` degrees,
// a shown point back into the unturned frame; false, with nothing changed, for an angle
// other than a multiple of 90 below 360.
bool turnBack(int angle, int& x, int& y, int& width, int& height)
{
    const int x0 = x, y0 = y, w0 = width, h0 = height;
    switch (angle) {
    case 0:
        return true;
    case 90:
        x = y0;
        y = w0 - 1 - x0;
        width = h0;
        height = w0;
        return true;
    case 180:
        x = w0 - 1 - x0;
        y = h0 - 1 - y0;
        return true;
    case 270:
        x = h0 - 1 - y0;
        y = x0;
        width = h0;
        height = w0;
        return true;
    default:
        return false;
    }
}

// Mirrors a point within the picture as the view's flips say; a mirroring is its own
// inverse, and both at once are the half turn, with the same convention.
void mirror(const CImageView& view, int& x, int& y, int width, int height)
{
    if (view.flipHorizontally())
        x = width - 1 - x;
    if (view.flipVertically())
        y = height - 1 - y;
}

} // namespace

void CCntLiveViewWidget::unRotate(int& x, int& y, int& width, int& height) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    // Rounded: the angle is kept in radians, and 90 degrees come back a hair short.
    const int angle = int(std::lround(view->angle().toDegrees()));
    if (!turnBack(angle, x, y, width, height))
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource, __LINE__);
}

void CCntLiveViewWidget::fromCameraFrame(int& x, int& y, int& width, int& height) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    mirror(*view, x, y, width, height);
    // Turning clockwise by the view's angle is turning back by the rest of the full turn.
    const int angle = int(std::lround(view->angle().toDegrees()));
    turnBack((360 - angle % 360) % 360, x, y, width, height);
}

void CCntLiveViewWidget::toCameraFrame(int& x, int& y, int& width, int& height) const
{
    unRotate(x, y, width, height);
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (view)
        mirror(*view, x, y, width, height);
}

// ---------------------------------------------------------------------------------------
// Histograms

void CCntLiveViewWidget::setImageHistogram(const CLiveViewUnpacker::IMAGE& picture)
{
    if (!m_histogramHandedOut)
        m_signalHistogramCreated.invoke(picture.histogram);
    if (const std::shared_ptr<CHistogramWidget> overlay = histogramWidget()) {
        // Called while a paint takes its frame; the overlay is drawn later in that paint.
        const CDesktop::RedrawHold hold(overlay->desktop());
        if (settingBool(kShowOverlayHistogram, false))
            overlay->setVisible(true);
        overlay->setHistogram(picture.histogram);
    }
}

void CCntLiveViewWidget::resetHistogram()
{
    const std::shared_ptr<CHistogramWidget> overlay = histogramWidget();
    if (m_reviewType != 0 || !overlay)
        return;
    if (settingBool(kShowOverlayHistogram, false))
        overlay->setVisible(false);
    overlay->setHistogram(nullptr);
}

void CCntLiveViewWidget::showOverlayHistogram()
{
    if (!histogramWidget())
        return;
    CSettings(false).setValue(kShowOverlayHistogram, ZQVariant(true));
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setEnableCreateHistogram(true);
}

void CCntLiveViewWidget::hideOverlayHistogram()
{
    const std::shared_ptr<CHistogramWidget> overlay = histogramWidget();
    if (!overlay)
        return;
    overlay->setVisible(false);
    CSettings(false).setValue(kShowOverlayHistogram, ZQVariant(false));
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setEnableCreateHistogram(false);
}

// ---------------------------------------------------------------------------------------
// Over the picture: status text and grid

CString CCntLiveViewWidget::makeLvText() const
{
    if (!controller())
        return CString();
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CSession> session = getSession();
    CString alias;
    // A rail on its own stands on the virtual camera: there is no camera to show.
    if (!camera || !session || camera->isVirtual())
        alias = "CC_CameraNotConnected_Text";
    else if (!camera->liveView())
        alias = "CC_LiveViewNotAvail_Text";
    else if (!session->state(CSession::stLiveView))
        alias = "CC_Lv_Is_Off";
    else
        return CString();
    return CString(" %1 ").arg(CApplication::translate(alias));
}

bool CCntLiveViewWidget::restingPicture(CCntLiveView::RestingPicture& picture) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (m_reviewType != 0 || !view || !view->isVisible())
        return false;
    const CSizex<int> shown = view->pictureSize();
    if (shown.width() > 0 && shown.height() > 0)
        return false;
    // The view fills the widget with its clear colour: no fill of the widget's own shows.
    const CGuiRect g = view->geometry();
    if (g.left() > 0 || g.top() > 0 || g.right() < size().width() || g.bottom() < size().height())
        return false;
    for (std::size_t i = 0; i < children().numChildren(); ++i) {
        const std::shared_ptr<CWidget> child = children().child(i);
        if (child && child != view && child->isVisible())
            return false;
    }
    const CString text = makeLvText();
    if (text.isEmpty())
        return false;
    picture.background = view->clearColor();
    CPointx<int> corner;
    picture.text = CCntLiveViewDrawer::restingText(text, CSizex<int>(g.width(), g.height()), picture.background, corner);
    if (picture.text.isEmpty())
        return false;
    picture.textCorner = CPointx<int>(g.left() + corner.x, g.top() + corner.y);
    return true;
}

void CCntLiveViewWidget::imageView_postDraw(CImageView* view, CPaintEvent* event)
{
    if (!view || !event)
        return;
    if (m_reviewType == 0) {
        const CString text = makeLvText();
        if (!text.isEmpty())
            m_lvDrawer->drawLvText(event, text, view->clearColor());
        // The grid follows the picture; on a zoomed camera view it would mark nothing.
        const std::shared_ptr<CCamera> camera = getCamera();
        const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
        if (lv && lv->zoom() != 0)
            return;
    }
    drawGrid(*view, *event);
}

void CCntLiveViewWidget::drawGrid(CImageView& view, CPaintEvent& event)
{
    CGraphicContext& gc = event.gc();
    const int n = m_grid == 1 ? 3 : m_grid == 2 ? 5 : m_grid == 3 ? 10 : 0;
    gc.setBlendMode(CBlendMode());
    gc.pushMatrixModelView();
    gc.setMatrixModelView(view.pictureTransform(gc.matrixModelView()));
    const CSizex<int> picture = view.pictureSize();
    const float w = float(picture.width());
    const float h = float(picture.height());
    const float s = view.scale();
    // One screen pixel beside each line while the picture is shown reduced.
    const float d = s > 0.0f ? std::max(1.0f, 1.0f / s) : 1.0f;
    const CColorf dark(0.0f, 0.0f, 0.0f, 0.2f);
    const CColorf red(1.0f, 0.0f, 0.0f, 0.5f);
    std::vector<Vertex2D> lines;
    const auto line = [&](float x0, float y0, float x1, float y1, const CColorf& colour) {
        Vertex2D a;
        a.position = CVector2<float>(x0, y0);
        a.color = colour;
        Vertex2D b = a;
        b.position = CVector2<float>(x1, y1);
        lines.push_back(a);
        lines.push_back(b);
    };
    if (n > 0 && w > 0.0f && h > 0.0f) {
        for (int i = 1; i < n; ++i) {
            const float y = float(i) * (h / float(n));
            line(0.0f, y - d, w, y - d, dark);
            line(0.0f, y, w, y, red);
            line(0.0f, y + d, w, y + d, dark);
        }
        for (int i = 1; i < n; ++i) {
            const float x = float(i) * (w / float(n));
            line(x - d, 0.0f, x - d, h, dark);
            line(x, 0.0f, x, h, red);
            line(x + d, 0.0f, x + d, h, dark);
        }
    }
    if (!lines.empty()) {
        CBatchRenderer batch;
        batch.addGeometryWithoutIndices(0, CGraphicContext::ptLines, lines.data(), lines.size(), false);
        gc.setStandardProgram(CGraphicContext::spColor);
        batch.renderGeometryThrowPrimitivesArray(gc, 0, CGraphicContext::ptLines, true);
    }
    gc.popMatrixModelView();
}

// ---------------------------------------------------------------------------------------
// Switches

void CCntLiveViewWidget::setDetectOverexposure(bool on)
{
    m_detectOverexposure = on;
    m_signalOverexposureChanged.invoke();
    if (const std::shared_ptr<CImageView> view = m_imageView.lock(); view && m_reviewType != 2)
        view->setShader(on ? CString("imageview_detov") : CString());
    needRedraw();
}

void CCntLiveViewWidget::setDetectFocus(bool on)
{
    m_detectFocus = on;
    if (m_detectOverexposure && on) {
        m_detectOverexposure = false;
        m_signalOverexposureChanged.invoke();
        // The two highlights do not mix: the overexposure shader goes with its switch,
        // except on a downloaded shot under review, which keeps what it shows.
        if (const std::shared_ptr<CImageView> view = m_imageView.lock(); view && m_reviewType != 2)
            view->setShader(CString());
        needRedraw();
    }
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setEnableDetectFocus(on);
}

void CCntLiveViewWidget::clearAveragingBuffer()
{
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->clearAveragingBuffer();
}

void CCntLiveViewWidget::setImageUnpackerDisabled(bool disabled)
{
    if (const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock())
        unpacker->setUnpackingDisabled(disabled);
}

bool CCntLiveViewWidget::imageUnpackerEnabled() const
{
    const std::shared_ptr<CLiveViewUnpacker> unpacker = m_lvUnpacker.lock();
    return unpacker && !unpacker->unpackingDisabled();
}

// ---------------------------------------------------------------------------------------
// Event handlers

CColorf CCntLiveViewWidget::backColorForPercent(int percent)
{
    const double level = std::pow(double(percent) / 100.0, 0.45454545454545453);
    const float c = float(int(255.0 * level + 0.5)) / 255.0f;
    return CColorf(c, c, c, 1.0f);
}

void CCntLiveViewWidget::onPreferencesChanged(CPrefChangedEvent*)
{
    m_lvRotation = settingInt("Preferences/General/LiveViewRotation", 1);
    m_displayOneToOne = settingInt("Preferences/General/LiveViewDisplay", 1) != 1;
    m_backColor = backColorForPercent(settingInt("Preferences/General/BackColor", 18));
    m_grid = settingInt("Preferences/General/Grid", 0);
    m_flipHorizontally = settingBool("Preferences/General/FlipHorizontally", false);
    m_flipVertically = settingBool("Preferences/General/FlipVertically", false);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock()) {
        view->setClearColor(m_backColor);
        view->setFlipHorizontally(m_flipHorizontally);
        view->setFlipVertically(m_flipVertically);
    }
}

void CCntLiveViewWidget::onUpdate(CUpdateEvent* event)
{
    const float ms = event ? event->elapsed() : 0.0f;
    dragUpdate(ms);
    reviewUpdate(ms);
    overlayUpdate(ms);
}

void CCntLiveViewWidget::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    // The image view fills all of its area before its picture: over a view that covers the
    // whole widget this fill would be drawn over at once, a window's worth of pixels a frame.
    if (const std::shared_ptr<CImageView> view = m_imageView.lock(); view && view->isVisible()) {
        const CGuiRect g = view->geometry();
        if (g.left() <= 0 && g.top() <= 0 && g.right() >= size().width() && g.bottom() >= size().height())
            return;
    }
    CDraw2D::fillRect(event->gc(), 0.0f, 0.0f, float(size().width()), float(size().height()), m_backColor);
}

void CCntLiveViewWidget::onSizeChanged(CGuiEvent* event)
{
    CWidget::onSizeChanged(event);
    if (const std::shared_ptr<CImageView> view = m_imageView.lock())
        view->setGeometry(CGuiRect(size()));
}

void CCntLiveViewWidget::onResetAllObjects(CResetEvent*)
{
    m_font.onResetAllObjects();
    if (m_lvDrawer)
        m_lvDrawer->onResetAllObjects();
}

void CCntLiveViewWidget::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (event)
        m_font = CFont("Regular", int(14.0f * event->densityFactor()));
}

void CCntLiveViewWidget::onLanguageChanged(CLanguageChangedEvent*)
{
    if (const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock())
        dialog->setButtonText(CApplication::translate("CC_StopStack_Caption"));
}
