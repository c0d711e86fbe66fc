// The live-view widget's input: zooming the camera's own live view at a point and moving the
// zoomed area with a drag, autofocus at a point with or without a shot, the long-tap
// gesture, the mouse cursor that tells what a click does, and the zoom indicator. Every
// change asked of the camera is a short camera program run by the device's runner.
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "core/tickdue.h"

#include "2d/cdraw2d.h"
#include "ccamera.h"
#include "ccameralv.h"
#include "ccameraproperties.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/ccustomactions.h"
#include "controllers/remote/liveview/ccntliveview_p.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "widgets/cimageview.h"
#include "widgets/cscrollarea.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kMaxZoomKey = "Preferences/General/MaxLvZoomLevel";
constexpr const char* kModelKey = "LastConnectedCameraModel";
// The model value of a camera whose model is unknown.
constexpr int kUnknownModel = 72;
// A zoom change keeps the runner busy this long: the pace of the wheel and the pinch.
constexpr int kZoomPauseMs = 500;
// The least time between two positions of a drag sent to the camera.
constexpr float kMoveIntervalMs = 50.0f;

bool runnerIdle(const std::shared_ptr<CProgramRunner>& runner)
{
    return runner && !runner->isRunningProgram();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Input from the image view

bool CCntLiveViewWidget::reviewTouched()
{
    // The image view zooms and pans the review picture itself, which then stays until the
    // back button.
    if (m_reviewType == 0)
        return false;
    m_reviewExpiration = -1.0f;
    return true;
}

void CCntLiveViewWidget::connectImageViewInput(CImageView& view)
{
    using View = CImageView*;
    m_imageViewSlots += view.signalMouseClicked.connect(
        std::function<void(View, CMouseEvent*)>([this](View v, CMouseEvent* e) { imageView_mouseClicked(v, e); }));
    m_imageViewSlots += view.signalMouseMoved.connect(
        std::function<void(View, const CGuiPoint&)>([this](View v, const CGuiPoint& p) { imageView_mouseMoved(v, p); }));
    m_imageViewSlots += view.signalMouseWheel.connect(
        std::function<void(View, CWheelEvent*)>([this](View v, CWheelEvent* e) { imageView_mouseWheel(v, e); }));
    m_imageViewSlots += view.signalTouchTapped.connect(
        std::function<void(View, CTouchEvent*)>([this](View v, CTouchEvent* e) { imageView_touchTapped(v, e); }));
    m_imageViewSlots += view.signalTouchLongTapped.connect(
        std::function<void(View, CTouchEvent*)>([this](View v, CTouchEvent* e) { imageView_touchLongTapped(v, e); }));
    m_imageViewSlots += view.signalTouchScaleBegan.connect(std::function<void(View, CTouchEventScale*)>(
        [this](View v, CTouchEventScale* e) { imageView_touchScaleBegan(v, e); }));
    m_imageViewSlots += view.signalTouchScale.connect(std::function<void(View, CTouchEventScale*)>(
        [this](View v, CTouchEventScale* e) { imageView_touchScale(v, e); }));
    m_imageViewSlots += view.signalTouchScaleEnded.connect(std::function<void(View, CTouchEventScale*)>(
        [this](View v, CTouchEventScale* e) { imageView_touchScaleEnd(v, e); }));
    m_imageViewSlots += view.signalPositionChanged.connect(
        std::function<void(View, bool&)>([this](View v, bool& handled) { imageView_positionChanged(v, handled); }));
    m_imageViewSlots += view.signalStartDragging.connect(std::function<void(View)>([this](View v) { imageView_startDragging(v); }));
    m_imageViewSlots += view.signalEndDragging.connect(std::function<void(View)>([this](View v) { imageView_endDragging(v); }));
}

void CCntLiveViewWidget::imageView_mouseClicked(CImageView*, CMouseEvent* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    event->accept();
    clickedOnLV(CGuiPoint(event->pos().x_sc(), event->pos().y_sc(), screenDensity()));
}

void CCntLiveViewWidget::imageView_mouseMoved(CImageView*, const CGuiPoint& point)
{
    m_lastMousePos = CPointx<int>(point.x(), point.y());
    checkMouseCursor();
}

void CCntLiveViewWidget::imageView_mouseWheel(CImageView*, CWheelEvent* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    event->accept();
    const float d = event->deltaY();
    if (d > 0.0f)
        zoomLV(event->pos(), zdIn, false);
    else if (d < 0.0f)
        zoomLV(event->pos(), zdOut, false);
    checkMouseCursor();
}

void CCntLiveViewWidget::imageView_touchTapped(CImageView*, CTouchEvent* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    m_lastMousePos = event->pos();
    event->accept();
    clickedOnLV(CGuiPoint(event->pos().x_sc(), event->pos().y_sc(), screenDensity()));
}

void CCntLiveViewWidget::imageView_touchLongTapped(CImageView*, CTouchEvent* event)
{
    if (!event)
        return;
    if (event->numOfTouches() == 3) {
        event->accept();
        return;
    }
    if (reviewTouched())
        return;
    if (!getCamera())
        return;
    event->accept();
    m_lastMousePos = event->pos();
    Logger() << "imagePos, x = " << int(event->posf().x_sc()) << ", y = " << int(event->posf().y_sc());
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return;
    if (view->image().isEmpty() || overPicture(m_lastMousePos)) {
        const std::shared_ptr<CControllersRemote> set = getControllers();
        if (const std::shared_ptr<CCustomActions> actions = set ? set->customActions() : nullptr)
            actions->performAction(CCustomActions::ctLiveView, CCustomActions::uaLongTap);
    }
}

void CCntLiveViewWidget::imageView_touchScaleBegan(CImageView*, CTouchEventScale* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    event->accept();
    m_scaleReference = 1.0f;
    m_scaling = true;
}

void CCntLiveViewWidget::imageView_touchScale(CImageView*, CTouchEventScale* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    event->accept();
    if (!m_scaling)
        return;
    const CPointx<int> point(int(event->posf().x_sc()), int(event->posf().y_sc()));
    const float d = event->scaleFactor() - m_scaleReference;
    if (d > 0.0f)
        zoomLV(point, zdIn, false);
    else if (d < 0.0f)
        zoomLV(point, zdOut, false);
}

void CCntLiveViewWidget::imageView_touchScaleEnd(CImageView*, CTouchEventScale* event)
{
    if (!event)
        return;
    if (reviewTouched())
        return;
    event->accept();
    m_scaleReference = 1.0f;
    m_scaling = false;
}

void CCntLiveViewWidget::imageView_positionChanged(CImageView*, bool& handled)
{
    // The picture stays where it is: the camera moves its zoomed area instead.
    if (m_reviewType == 0)
        handled = true;
}

void CCntLiveViewWidget::imageView_startDragging(CImageView*)
{
    if (m_reviewType != 0)
        return;
    m_dragging = true;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (const std::shared_ptr<CScrollArea> area = view ? view->scrollArea() : nullptr)
        m_dragStartPos = area->contentPosition();
    checkMouseCursor();
}

void CCntLiveViewWidget::imageView_endDragging(CImageView*)
{
    if (m_reviewType != 0)
        return;
    // The position reached after the last step is still owed to the camera: it is sent
    // once the runner is free, as the drag's steps were.
    m_dragPending = m_dragging;
    m_dragging = false;
    checkMouseCursor();
}

// ---------------------------------------------------------------------------------------
// Clicks and zoom

bool CCntLiveViewWidget::overPicture(const CPointx<int>& point) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view)
        return false;
    const CRectx<float> bounds = view->boundRect();
    const CPointx<float> start = view->startPoint();
    const auto within = [](float v, float a, float b) { return v >= std::min(a, b) && v <= std::max(a, b); };
    // The point in picture pixels, as the zoom position takes it: a turned picture's bounds
    // lie about its centre and need not start at 0.
    return within(float(point.x_sc()) + start.x_sc(), 0.0f, bounds.right - bounds.left)
           && within(float(point.y_sc()) + start.y_sc(), 0.0f, bounds.bottom - bounds.top);
}

void CCntLiveViewWidget::clickedOnLV(const CGuiPoint& point)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    if (!camera)
        return;
    const std::shared_ptr<CCameraLV> lv = camera->liveView();
    if (lv)
        lv->endDrag();
    const CPointx<int> p(point.x(), point.y());
    if (m_afArmed) {
        if (m_afAndShoot)
            afAndShoot(camera, p);
        else
            startAutofocus(camera, p);
    } else if (lv) {
        zoomLV(p, lv->zoom() > 0 ? zdOut : zdIn, true);
    }
    checkMouseCursor();
}

void CCntLiveViewWidget::zoomLV(const CPointx<int>& point, ZoomDirection direction, bool toggle)
{
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!runnerIdle(runner) || !lv || !lv->isStarted() || camera->isVideoRecInProgress() || !creator)
        return;
    const int n = lv->numZoomModes();
    const int c = lv->zoom();
    const int model = int(camera->model());
    int z = 0;
    CSettings settings(false);
    if (toggle) {
        if (c > 0) {
            z = 0;
        } else if (settings.value(kModelKey, ZQVariant(kUnknownModel)).toInt32(false) == model) {
            z = settings.value(kMaxZoomKey, ZQVariant(n - 1)).toInt32(false);
            if (z < 1 || z >= n)
                z = n - 1;
        } else {
            z = n - 1;
            settings.setValue(kMaxZoomKey, ZQVariant(n - 1));
            settings.setValue(kModelKey, ZQVariant(model));
        }
    } else {
        z = direction == zdIn ? c + 1 : c - 1;
        if (z < 0 || z >= n)
            return;
        settings.setValue(kMaxZoomKey, ZQVariant(z));
        settings.setValue(kModelKey, ZQVariant(model));
    }
    const std::shared_ptr<CCameraProgram> program = creator->createDefaultProgram();
    if (!program)
        return;
    if (c == 0)
        setZoomPosition(point, program);
    Logger() << "Setting zoom to " << z;
    program->setZoom(z);
    program->pause(kZoomPauseMs);
    program->execAsync();
    checkMouseCursor();
}

void CCntLiveViewWidget::setZoomPosition(const CPointx<int>& point, const std::shared_ptr<CCameraProgram>& program)
{
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!program || !camera || camera->isVideoRecInProgress() || !lv || !lv->isStarted() || !view)
        return;
    const CRectx<float> bounds = view->boundRect();
    const CPointx<float> start = view->startPoint();
    int w = int(bounds.right - bounds.left);
    int h = int(bounds.bottom - bounds.top);
    int px = int(float(point.x_sc()) + start.x_sc());
    int py = int(float(point.y_sc()) + start.y_sc());
    toCameraFrame(px, py, w, h);
    if (camera->isCanon()) {
        // The zoomed area of these cameras must stay 15 % away from the frame's edges.
        const float mx = float(w) / 100.0f * 15.0f;
        const float my = float(h) / 100.0f * 15.0f;
        if (mx > float(px))
            px = int(mx);
        if (my > float(py))
            py = int(my);
        if (float(px) >= float(w) - mx)
            px = int(float(w) - mx);
        if (float(py) >= float(h) - my)
            py = int(float(h) - my);
    }
    program->setZoomPosition(CPointx<int>(px, py), CSizex<int>(w, h));
}

CPointx<int> CCntLiveViewWidget::preparePosition(const std::shared_ptr<CImageView>&, const CPointx<float>& p) const
{
    return CPointx<int>(int(p.x_sc()), int(p.y_sc()));
}

void CCntLiveViewWidget::dragUpdate(float ms)
{
    if (!m_dragging && !m_dragPending)
        return;
    m_moveTimer += ms;
    if (m_moveTimer >= kMoveIntervalMs && runnerIdle(getRunner())) {
        m_moveTimer = 0.0f;
        needMoveLiveView();
        if (!m_dragging) {
            m_dragPending = false;
            return;
        }
    }
    // A move that waits for the camera's runner is looked at again on the next beat.
    coretickpace::noteHostDueWithin(float(kMoveIntervalMs) - m_moveTimer);
}

void CCntLiveViewWidget::needMoveLiveView()
{
    if (!m_dragging && !m_dragPending)
        return;
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    const std::shared_ptr<CScrollArea> area = view ? view->scrollArea() : nullptr;
    if (!area)
        return;
    const CPointx<float> position = area->contentPosition();
    const CSizex<float> size = area->contentSize();
    if (std::fabs(position.x_sc() - m_dragStartPos.x_sc()) <= 0.000001f
        && std::fabs(position.y_sc() - m_dragStartPos.y_sc()) <= 0.000001f)
        return;
    m_dragStartPos = position;
    int x = int(position.x_sc());
    int y = int(position.y_sc());
    int w = int(size.width());
    int h = int(size.height());
    toCameraFrame(x, y, w, h);
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!creator)
        return;
    if (const std::shared_ptr<CCameraProgram> program = creator->createDefaultProgram()) {
        program->setZoomPosition(CPointx<int>(x, y), CSizex<int>(w, h));
        program->execAsync();
    }
}

// ---------------------------------------------------------------------------------------
// Autofocus at a point

std::shared_ptr<CCameraProgram> CCntLiveViewWidget::initAfAndCreateProgram(const std::shared_ptr<CCamera>& camera,
                                                                          const CPointx<int>& point)
{
    if (point.x_sc() < 0 || point.y_sc() < 0)
        return nullptr;
    if (!camera || !camera->deviceListInfo()) {
        triggerAssertion("camera && camera->deviceListInfo()",
                         QR_ASSERT_FUNCTION,
                         "src/controllers/remote/liveview/ccntliveviewwidget", __LINE__);
        return nullptr;
    }
    const std::shared_ptr<CProgramRunner> runner = getRunner();
    if (runner && runner->isRunningProgram()) {
        m_afArmed = false;
        return nullptr;
    }
    const std::shared_ptr<CCameraLV> lv = camera->liveView();
    const std::shared_ptr<CProgramCreator> creator = getCreator();
    if (!lv || !lv->isStarted() || !creator)
        return nullptr;
    const std::shared_ptr<CCameraProgram> program = creator->createDefaultProgram();
    if (!program)
        return nullptr;
    if (lv->zoom() == 0)
        setZoomPosition(point, program);
    const std::shared_ptr<CCameraProperties> properties = camera->properties();
    const bool dofPreview = properties && properties->propertyByType(ptDof);
    if (dofPreview) {
        // The depth-of-field preview is off while the lens focuses, and back afterwards.
        program->pushProperty(ptDof);
        program->setProperty(ptDof, 0);
    }
    program->startAutofocus();
    program->waitAutofocusEnd();
    if (properties && properties->propertyByType(ptDof))
        program->popProperty(ptNumProperties);
    program->invoke(CCallback<>(this, &CCntLiveViewWidget::endAutofocus));
    // A program stopped before its end step would leave the cursor at "focusing".
    program->addEndedCallback(CCallback<>(this, &CCntLiveViewWidget::autofocusProgramEnded));
    m_afInProgress = true;
    if (CCntLiveViewPrivate* d = controllerPrivate())
        d->executionQueue().invokeQueued(m_signalAutofocusStarted);
    m_afArmed = false;
    return program;
}

void CCntLiveViewWidget::startAutofocus(const std::shared_ptr<CCamera>& camera, const CPointx<int>& point)
{
    if (const std::shared_ptr<CCameraProgram> program = initAfAndCreateProgram(camera, point))
        program->execAsync();
}

void CCntLiveViewWidget::afAndShoot(const std::shared_ptr<CCamera>& camera, const CPointx<int>& point)
{
    const std::shared_ptr<CCameraProgram> program = initAfAndCreateProgram(camera, point);
    if (!program)
        return;
    if (const std::shared_ptr<CProgramCreator> creator = getCreator())
        creator->takeShot(program);
    program->execAsync();
}

void CCntLiveViewWidget::beginAutofocusing(bool andShoot)
{
    m_afArmed = true;
    m_afAndShoot = andShoot;
    checkMouseCursor();
}

void CCntLiveViewWidget::cancelAutofocusing()
{
    m_afArmed = false;
    checkMouseCursor();
}

void CCntLiveViewWidget::endAutofocus()
{
    m_afArmed = false;
    m_afInProgress = false;
    m_signalAutofocusFinished.invoke();
    checkMouseCursor();
}

void CCntLiveViewWidget::autofocusProgramEnded()
{
    if (m_afInProgress)
        endAutofocus();
}

// ---------------------------------------------------------------------------------------
// Cursor

void CCntLiveViewWidget::checkMouseCursor()
{
    const auto decide = [this]() -> CCntLiveView::Cursor {
        bool lvEnabled = false;
        {
            std::lock_guard<CMutex> lock(m_frameMutex);
            lvEnabled = m_lvEnabled;
        }
        if (!lvEnabled && m_reviewType == 0)
            return CCntLiveView::crArrow;
        const std::shared_ptr<CCamera> camera = getCamera();
        if (camera && camera->isVideoRecInProgress())
            return CCntLiveView::crArrow;
        const std::shared_ptr<CImageView> view = m_imageView.lock();
        if (!view)
            return CCntLiveView::crArrow;
        if (m_afInProgress)
            return CCntLiveView::crAutofocusRunning;
        if (!overPicture(m_lastMousePos))
            return CCntLiveView::crArrow;
        if (m_afArmed)
            return CCntLiveView::crAutofocus;
        const std::shared_ptr<CSession> session = getSession();
        if (!session)
            return CCntLiveView::crArrow;
        if (!session->state(CSession::stLiveView) && m_reviewType == 0)
            return CCntLiveView::crArrow;
        if (m_dragging)
            return CCntLiveView::crClosedHand;
        if (m_reviewType != 0)
            return std::fabs(view->scale() - 5.0f) <= 0.01f ? CCntLiveView::crZoomOut : CCntLiveView::crZoomIn;
        const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
        if (!lv)
            return CCntLiveView::crArrow;
        return lv->zoom() != 0 ? CCntLiveView::crZoomOut : CCntLiveView::crZoomIn;
    };
    setCursor(decide());
}

void CCntLiveViewWidget::setCursor(CCntLiveView::Cursor cursor)
{
    m_cursor = cursor;
    if (const std::shared_ptr<CCntLiveView> c = controller())
        c->setCursor(cursor);
}

// ---------------------------------------------------------------------------------------
// Zoom indicator

CString CCntLiveViewWidget::textForZoomIndicator() const
{
    if (m_reviewType != 0) {
        const std::shared_ptr<CImageView> view = m_imageView.lock();
        if (!view)
            return CString();
        return CString::fromNumber(int(std::ceil(double(view->scale()) * 100.0))) + CString("%");
    }
    const std::shared_ptr<CCamera> camera = getCamera();
    const std::shared_ptr<CCameraLV> lv = camera ? camera->liveView() : nullptr;
    if (!lv || !lv->isStarted())
        return CString();
    const int zoom = lv->zoom();
    if (zoom == 0)
        return CString();
    if (camera->isNikon()) {
        const std::shared_ptr<CCameraProperties> properties = camera->properties();
        const std::shared_ptr<CCameraPropBase> prop = properties ? properties->propertyByType(ptLvZoom) : nullptr;
        return prop ? prop->currentItemName() : CString();
    }
    if (camera->isCanon()) {
        static const int kFactors[] = {1, 5, 10};
        if (zoom >= 0 && zoom < int(sizeof(kFactors) / sizeof(kFactors[0])))
            return CString("x") + CString::fromNumber(kFactors[zoom]);
    }
    return CString();
}

void CCntLiveViewWidget::checkZoomLabel()
{
    const std::shared_ptr<CWidget> indicator = m_zoomIndicator.lock();
    if (!indicator)
        return;
    const CString text = textForZoomIndicator();
    if (text.isEmpty()) {
        indicator->setVisible(false);
    } else {
        indicator->setVisible(true);
        const CSizex<int> size = m_font.textSize(text);
        indicator->setMinimumSize(CGuiSize(float(size.width() + 20), float(size.height() + 20), screenDensity()));
    }
    needRedraw();
}

void CCntLiveViewWidget::zoomIndicatorEventFilter(std::shared_ptr<CWidget>, CGuiEvent* event)
{
    if (event && event->eventType() == CGuiEvent::Paint)
        zoomIndicator_onDraw(static_cast<CPaintEvent*>(event));
}

void CCntLiveViewWidget::zoomIndicator_onDraw(CPaintEvent* event)
{
    if (!event || m_zoomIndicator.expired())
        return;
    const CString text = textForZoomIndicator();
    if (text.isEmpty())
        return;
    const CSizex<int> size = m_font.textSize(text);
    const int tw = size.width();
    const int th = size.height();
    const CColorf back = m_backColor;
    CGraphicContext& gc = event->gc();
    CDraw2D::fillRoundRect(gc, CRectx<int>(0, tw + 12, 0, th + 7), 6, CColorf(back.r, back.g, back.b, 0.4f));
    const int x = (tw + 10) / 2 - tw / 2;
    const int y = (th + 5) / 2 - th / 2;
    const float v = back.r < 0.6f ? back.r + 0.3f : back.r - 0.3f;
    m_font.drawText(gc, text, float(x + 1), float(y + 1), CColorf(0.0f, 0.0f, 0.0f, 1.0f));
    m_font.drawText(gc, text, float(x + 2), float(y + 2), CColorf(v, v, v, back.a));
}
