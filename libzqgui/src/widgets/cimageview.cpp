#include "widgets/cimageview.h"

#include "2d/cdraw2d.h"
#include "common/cguicreator.h"
#include "effects/ceffect.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"
#include "render/cshadersystem.h"
#include "windowmanager/cdesktop.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <tinyxml.h>

namespace {

// Queue key of the parked frame: several frames parked before one update show only the last.
constexpr unsigned int kParkedImageKey = 1;

float larger(const CSizex<float>& size)
{
    return std::max(size.width(), size.height());
}

} // namespace

CImageView::CImageView() = default;

CImageView::~CImageView() = default;

void CImageView::init()
{
    CWidget::init();
    m_ownThread = std::this_thread::get_id();
    auto area = std::make_shared<CScrollArea>();
    area->init();
    auto content = std::make_shared<CWidget>();
    content->init();
    content->setName("imageView_content");
    area->setName("imageView_scrollArea");
    m_slots += area->signal_contentPositionChanged().connect(this, &CImageView::contentPositionChanged);
    m_slots += area->signal_scrollBegan().connect([this] { signalStartDragging.invoke(this); });
    m_slots += area->signal_scrollEnded().connect([this] { signalEndDragging.invoke(this); });
    area->setAutoHideScrolls(true);
    m_scrollArea = area;
    m_content = content;
    // Installed before the scroll area installs its own, so the view sees every content
    // event first: the wheel zooms and never scrolls.
    content->installEventFilter(this, &CImageView::contentEventFilter);
    children().addChild(area);
    area->setContentWidget(content);
}

bool CImageView::onOwnThread() const
{
    return m_ownThread == std::thread::id() || m_ownThread == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------
// Image

void CImageView::setImage(const CPixelBuffer& image, bool uploadNow, CGraphicContext* gc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!onOwnThread()) {
        // Geometry, scroll area and signals belong to the view's own thread: the frame waits
        // there for the next update.
        m_parkedImage = image;
        m_hasParkedImage = true;
        m_queue.invokeQueued([this] { applyParkedImage(); }, kParkedImageKey);
        needRedraw();
        return;
    }
    const bool sizeChanged = image.width() != m_image.width() || image.height() != m_image.height();
    m_image = image;
    m_imageChanged = true;
    if (sizeChanged) {
        calcRotateMatrix();
        recalcMatrix();
    }
    if (gc && uploadNow)
        setNewImageInGlImageSet(gc);
    recalcBoundRect();
    verifyStartPoint();
    needRedraw();
    if (m_effect)
        setImageToEffect(false);
}

void CImageView::applyParkedImage()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_hasParkedImage)
        return;
    const CPixelBuffer image = m_parkedImage;
    m_parkedImage = CPixelBuffer();
    m_hasParkedImage = false;
    setImage(image);
}

CPixelBuffer CImageView::image() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_image;
}

void CImageView::setNewImageInGlImageSet(CGraphicContext* gc)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_imageChanged = false;
    if (m_image.isEmpty())
        m_glImageSet.clear();
    else if (gc)
        m_glImageSet.setImage(*gc, m_image);
}

// ---------------------------------------------------------------------------------------
// Matrices and layout

CMatrix4f CImageView::calcRotateMatrix(const CPixelBuffer& image, bool drawingUnits) const
{
    if (image.isEmpty())
        return CMatrix4f::identity();
    CPointx<float> c(float(image.width()) / 2.0f, float(image.height()) / 2.0f);
    if (drawingUnits)
        c = toDrawingUnits(c, m_surfaceSize);
    return CMatrix4f::makeTranslate(c.x_sc(), c.y_sc(), 0.0f) * CMatrix4f::makeRotationZ(m_angle)
           * CMatrix4f::makeTranslate(-c.x_sc(), -c.y_sc(), 0.0f);
}

void CImageView::calcRotateMatrix()
{
    m_pixelRotation = calcRotateMatrix(m_image, false);
    m_drawRotation = calcRotateMatrix(m_image, true);
}

void CImageView::recalcMatrix()
{
    m_viewMatrix = CMatrix4f::makeScale(m_scale, m_scale, 0.0f) * m_drawRotation;
}

CPointx<float> CImageView::toDrawingUnits(const CPointx<float>& p, const CSizex<float>& surface) const
{
    if (surface.width() == 0.0f || surface.height() == 0.0f)
        return p;
    const float d = larger(surface);
    return CPointx<float>(p.x_sc() / d, p.y_sc() / d);
}

CRectx<float> CImageView::recalcBoundRect(const CPixelBuffer& image, float scale) const
{
    if (image.isEmpty())
        return CRectx<float>(0.0f, 0.0f, 0.0f, 0.0f);
    const float w = float(image.width());
    const float h = float(image.height());
    const CMatrix4f m = CMatrix4f::makeScale(scale, scale, 0.0f) * calcRotateMatrix(image, false);
    float left = 0, right = 0, top = 0, bottom = 0;
    bool first = true;
    for (const auto& [x, y] : {std::pair(0.0f, 0.0f), std::pair(w, 0.0f), std::pair(0.0f, h), std::pair(w, h)}) {
        const CVector4<float> p = m.multiply(CVector4<float>(x, y, 0.0f, 1.0f));
        if (first) {
            left = right = p.x();
            top = bottom = p.y();
            first = false;
            continue;
        }
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return CRectx<float>(left, right, top, bottom);
}

void CImageView::setContentSize(const CSizex<float>& size)
{
    if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
        area->setContentSize(size, true);
}

void CImageView::recalcBoundRect()
{
    const CRectx<float> box = recalcBoundRect(m_image, m_fitToWindow ? 1.0f : m_scale);
    m_boundLeft = box.left;
    m_boundRight = box.right;
    m_boundTop = box.top;
    m_boundBottom = box.bottom;
    if (!m_fitToWindow) {
        setContentSize(CSizex<float>(m_boundRight - m_boundLeft, m_boundBottom - m_boundTop));
        return;
    }
    const float bw = m_boundRight - m_boundLeft;
    const float bh = m_boundBottom - m_boundTop;
    if (bw == 0.0f || bh == 0.0f) {
        m_startPoint = CPointx<float>(0.0f, 0.0f);
        m_scale = 0.0f;
        recalcMatrix();
        setContentSize(CSizex<float>(0.0f, 0.0f));
        return;
    }
    const CGuiRect g = geometry();
    const float k = std::min(float(g.width()) / bw, float(g.height()) / bh);
    const float left = m_boundLeft * k;
    const float top = m_boundTop * k;
    m_boundLeft = left;
    m_boundRight = left + bw * k + 0.5f;
    m_boundTop = top;
    m_boundBottom = top + bh * k + 0.5f;
    m_scale = k;
    recalcMatrix();
    m_startPoint = CPointx<float>((g.widthf() - (m_boundRight - m_boundLeft)) * -0.5f,
                                  (g.heightf() - (m_boundBottom - m_boundTop)) * -0.5f);
    setContentSize(CSizex<float>(0.0f, 0.0f));
}

void CImageView::verifyStartPoint()
{
    const std::shared_ptr<CWidget> content = m_content.lock();
    // Without an image there is nothing to centre: the layout's (0, 0) stays.
    if (!content || m_image.isEmpty())
        return;
    const float bw = m_boundRight - m_boundLeft;
    const float bh = m_boundBottom - m_boundTop;
    const float wc = content->size().widthf();
    const float hc = content->size().heightf();
    float x = m_startPoint.x_sc();
    float y = m_startPoint.y_sc();
    if (x + wc > bw)
        x = bw - wc;
    if (y + hc > bh)
        y = bh - hc;
    x = std::max(x, 0.0f);
    y = std::max(y, 0.0f);
    if (wc > bw)
        x = (wc - bw) * -0.5f;
    if (hc > bh)
        y = (hc - bh) * -0.5f;
    m_startPoint = CPointx<float>(x, y);
}

// ---------------------------------------------------------------------------------------
// Zoom and position

void CImageView::setScale(float scale)
{
    const std::shared_ptr<CWidget> content = m_content.lock();
    if (!content || m_image.isEmpty())
        return;
    const CGuiPoint local =
        screenPos2WidgetPos(CGuiPoint(m_pointerPos.x_sc(), m_pointerPos.y_sc(), screenDensity()));
    CPointx<float> m(float(local.x()), float(local.y()));
    const float ax = m_boundLeft + m_startPoint.x_sc() + m.x_sc();
    const float ay = m_boundTop + m_startPoint.y_sc() + m.y_sc();
    if (ax < m_boundLeft || ax > m_boundRight || ay < m_boundTop || ay > m_boundBottom)
        m = CPointx<float>(content->size().widthf() / 2.0f, content->size().heightf() / 2.0f);
    if (m_minScale > 0.0f)
        scale = std::max(scale, m_minScale);
    if (m_maxScale > 0.0f)
        scale = std::min(scale, m_maxScale);
    if (!(scale > 0.0f))
        scale = 0.001f;
    const float oldScale = m_scale;
    const float anchorX = m_boundLeft + m_startPoint.x_sc() + m.x_sc();
    const float anchorY = m_boundTop + m_startPoint.y_sc() + m.y_sc();
    m_scale = scale;
    m_fitToWindow = false;
    recalcMatrix();
    recalcBoundRect();
    if (oldScale > 0.0f) {
        // The image point under the anchor stays under it, as far as the range allows.
        const CPointx<float> p(anchorX / oldScale * scale - m_boundLeft - m.x_sc(),
                               anchorY / oldScale * scale - m_boundTop - m.y_sc());
        if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
            area->setContentPosition(p);
    } else {
        // A scale of 0 (a fit into no room) anchors nothing: the start point stays where it
        // is, held within the new range.
        verifyStartPoint();
        needRedraw();
    }
    signalScaleChanged.invoke(this);
}

void CImageView::fitToWindow()
{
    m_fitToWindow = true;
    recalcBoundRect();
}

void CImageView::resetMinMaxScale()
{
    m_minScale = 0.00001f;
    m_maxScale = 10000.0f;
}

float CImageView::scaleFitToWindowForImage(const CPixelBuffer& image, CPointx<float>* start) const
{
    if (image.isEmpty())
        return 1.0f;
    const CRectx<float> box = recalcBoundRect(image, 1.0f);
    const float bw = box.right - box.left;
    const float bh = box.bottom - box.top;
    const CGuiRect g = geometry();
    const float W = float(g.width());
    const float H = float(g.height());
    const float k = std::min(W / bw, H / bh);
    if (start)
        *start = CPointx<float>(W * 0.5f - float(image.width()) * k * 0.5f, H * 0.5f - float(image.height()) * k * 0.5f);
    return k;
}

void CImageView::setStartPoint(const CPointx<float>& point)
{
    if (std::fabs(point.x_sc() - m_startPoint.x_sc()) <= 1e-6f && std::fabs(point.y_sc() - m_startPoint.y_sc()) <= 1e-6f)
        return;
    m_startPoint = point;
    if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
        area->setContentPosition(point);
    m_fitToWindow = false;
    recalcBoundRect();
    verifyStartPoint();
}

void CImageView::contentPositionChanged(CPointx<float> position)
{
    bool handled = false;
    signalPositionChanged.invoke(this, handled);
    if (handled)
        return;
    m_startPoint = position;
    verifyStartPoint();
    needRedraw();
}

// ---------------------------------------------------------------------------------------
// Appearance

void CImageView::setAngle(const CAngle& angle)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_angle = angle;
    calcRotateMatrix();
    recalcMatrix();
    recalcBoundRect();
    verifyStartPoint();
    needRedraw();
}

void CImageView::setFlipHorizontally(bool flip)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_flipHorizontally = flip;
    m_glImageSet.setFlipHorizontally(flip);
}

void CImageView::setFlipVertically(bool flip)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_flipVertically = flip;
    m_glImageSet.setFlipVertically(flip);
}

void CImageView::setClearColor(const CColorf& color)
{
    m_clearColor = color;
    needRedraw();
}

void CImageView::setShader(const CString& name)
{
    m_shader = name;
    needRedraw();
}

// ---------------------------------------------------------------------------------------
// XML

bool CImageView::readsXmlElement(const CString& name) const
{
    return name == CString("background");
}

void CImageView::parseXmlParameters(TiXmlNode* node)
{
    if (!node)
        return;
    CWidget::parseXmlParameters(node);
    CGuiCreator::childrenEnumerator(node, [this](TiXmlNode* child) {
        const char* value = child->Value();
        if (!value || CString(value) != CString("background"))
            return;
        if (const TiXmlElement* element = child->ToElement())
            setClearColor(CGuiCreator::parseColorElem(element));
    });
}

// ---------------------------------------------------------------------------------------
// Input

void CImageView::contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event)
{
    if (!widget || !event)
        return;
    switch (event->eventType()) {
    case CGuiEvent::Paint:
        contentOnDraw(dynamic_cast<CPaintEvent*>(event));
        break;
    case CGuiEvent::TouchTap:
        onTouchTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchDblTap:
        onTouchDblTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchLongTap:
        onTouchLongTap(dynamic_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchScaleBegan:
        onTouchEventScaleBegan(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::TouchScale:
        onTouchEventScale(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::TouchScaleEnded:
        onTouchEventScaleEnd(dynamic_cast<CTouchEventScale*>(event));
        break;
    case CGuiEvent::MouseMove:
        onMouseMoveEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseClick:
        onMouseClickEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseDblClick:
        onMouseDblClickEvent(dynamic_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::Wheel:
        onWheelEvent(dynamic_cast<CWheelEvent*>(event));
        break;
    default:
        break;
    }
}

void CImageView::toggleZoom(const CPointx<int>& pos)
{
    m_pointerPos = pos;
    if (m_fitToWindow) {
        setScale(1.0f);
        return;
    }
    m_fitToWindow = true;
    recalcBoundRect();
    // The toggle shows at once rather than at whatever draw comes next.
    needRedraw();
}

void CImageView::onMouseClickEvent(CMouseEvent* event)
{
    if (!event)
        return;
    signalMouseClicked.invoke(this, event);
    if (!event->isAccepted())
        toggleZoom(event->pos());
}

void CImageView::onTouchTap(CTouchEvent* event)
{
    if (!event)
        return;
    signalTouchTapped.invoke(this, event);
    if (!event->isAccepted())
        toggleZoom(event->pos());
}

void CImageView::onWheelEvent(CWheelEvent* event)
{
    if (!event)
        return;
    signalMouseWheel.invoke(this, event);
    if (event->isAccepted())
        return;
    m_pointerPos = event->pos();
    event->accept();
    const float d = event->deltaY();
    const long n = long(std::fabs(d));
    float step = 0.0f;
    if (n % 120 == 0)
        step = d > 0.0f ? std::fabs(d) / 120.0f * 0.05f : std::fabs(d) / 120.0f * -0.05f;
    else
        step = d / 100.0f;
    setScale(m_scale + step);
}

void CImageView::onTouchEventScaleBegan(CTouchEventScale* event)
{
    if (!event)
        return;
    signalTouchScaleBegan.invoke(this, event);
    if (event->isAccepted())
        return;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->lockTouch(shared_from_this_nothrow());
    m_gestureStartScale = m_scale;
}

void CImageView::onTouchEventScale(CTouchEventScale* event)
{
    if (!event)
        return;
    signalTouchScale.invoke(this, event);
    if (event->isAccepted())
        return;
    m_pointerPos = event->pos();
    setScale(event->scaleFactor() * m_gestureStartScale);
}

void CImageView::onTouchEventScaleEnd(CTouchEventScale* event)
{
    if (!event)
        return;
    signalTouchScaleEnded.invoke(this, event);
    if (event->isAccepted())
        return;
    if (const std::shared_ptr<CDesktop> d = desktop())
        d->unlockTouch();
}

void CImageView::onMouseMoveEvent(CMouseEvent* event)
{
    if (!event)
        return;
    m_pointerPos = event->pos();
    const CPointx<float> p = event->posf();
    signalMouseMoved.invoke(this, CGuiPoint(int(std::trunc(p.x_sc())), int(std::trunc(p.y_sc())), screenDensity()));
}

void CImageView::onMouseDblClickEvent(CMouseEvent* event)
{
    signalMouseDblClicked.invoke(this, event);
}

void CImageView::onTouchDblTap(CTouchEvent* event)
{
    signalTouchDblTapped.invoke(this, event);
}

void CImageView::onTouchLongTap(CTouchEvent* event)
{
    if (!event)
        return;
    CWidget::onTouchLongTap(event);
    signalTouchLongTapped.invoke(this, event);
}

// ---------------------------------------------------------------------------------------
// Drawing

CMatrix4f CImageView::pictureMatrix(const CMatrix4f& modelView) const
{
    const CPointx<float> t = toDrawingUnits(
        CPointx<float>(m_boundLeft + m_startPoint.x_sc(), m_boundTop + m_startPoint.y_sc()), m_surfaceSize);
    return CMatrix4f::makeTranslate(-t.x_sc(), -t.y_sc(), 0.0f) * modelView * m_viewMatrix;
}

CMatrix4f CImageView::pictureTransform(const CMatrix4f& modelView) const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return pictureMatrix(modelView);
}

CSizex<int> CImageView::pictureSize() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return CSizex<int>(m_image.width(), m_image.height());
}

bool CImageView::opaquePicture() const
{
    // A picture without an alpha channel, drawn untinted by any translucency, with the
    // standard program and no transition.
    const int channels = m_image.numChannels();
    return (channels == 1 || channels == 3) && m_imageColor.a >= 1.0f && m_shader.isEmpty() && !m_effect
           && m_glImageSet.numTiles() > 0 && m_glImageSet.size() == m_image.size();
}

bool CImageView::fillAroundPicture(CGraphicContext& gc, const CMatrix4f& picture, float width, float height)
{
    // The picture's corners and the view's, in the units the shaders take (the pixels
    // normalised as every draw normalises them), carried through their matrices.
    const CSizex<int> size = m_glImageSet.size();
    const float corners[6][2] = {{0.0f, 0.0f}, {float(size.width()), 0.0f}, {0.0f, float(size.height())},
                                 {float(size.width()), float(size.height())}, {0.0f, 0.0f}, {width, height}};
    Vertex2D points[7];
    for (int i = 0; i < 6; ++i)
        points[i].position = CVector2<float>(corners[i][0], corners[i][1]);
    points[6].position = CVector2<float>(1.0f, 1.0f);
    const CSizex<float> window = gc.windowSize();
    CBatchRenderer::normailizeCoordValue(points, 7, CVector2<float>(window.width(), window.height()));
    // One pixel in those units; the fill below takes pixels again.
    const float kx = points[6].position.x, ky = points[6].position.y;
    if (kx <= 0.0f || ky <= 0.0f)
        return false;
    const CMatrix4f view = gc.matrixModelView();
    float x[6], y[6];
    for (int i = 0; i < 6; ++i) {
        const CVector4<float> p = (i < 4 ? picture : view)
                                      .multiply(CVector4<float>(points[i].position.x, points[i].position.y, 0.0f, 1.0f));
        x[i] = p.x() / kx;
        y[i] = p.y() / ky;
    }
    const float pl = std::min({x[0], x[1], x[2], x[3]}), pr = std::max({x[0], x[1], x[2], x[3]});
    const float pt = std::min({y[0], y[1], y[2], y[3]}), pb = std::max({y[0], y[1], y[2], y[3]});
    // Only a picture that lands as an upright box (turned by a multiple of 90 degrees).
    const float tolerance = 0.01f;
    for (int i = 0; i < 4; ++i) {
        const bool onSide = std::fabs(x[i] - pl) < tolerance || std::fabs(x[i] - pr) < tolerance;
        const bool onEdge = std::fabs(y[i] - pt) < tolerance || std::fabs(y[i] - pb) < tolerance;
        if (!onSide || !onEdge)
            return false;
    }
    const float vl = std::min(x[4], x[5]), vr = std::max(x[4], x[5]);
    const float vt = std::min(y[4], y[5]), vb = std::max(y[4], y[5]);
    if (pr <= vl || pl >= vr || pb <= vt || pt >= vb)
        return false;
    // The strips around the picture, each reaching a pixel into it: the picture is drawn
    // over that pixel, and a pixel its edge leaves half covered is filled all the same.
    gc.pushMatrixModelView();
    gc.setMatrixModelView(CMatrix4f::identity());
    if (pt > vt)
        CDraw2D::fillRect(gc, vl, vt, vr, std::min(pt + 1.0f, vb), m_clearColor, nullptr);
    if (pb < vb)
        CDraw2D::fillRect(gc, vl, std::max(pb - 1.0f, vt), vr, vb, m_clearColor, nullptr);
    const float top = std::max(pt, vt), bottom = std::min(pb, vb);
    if (pl > vl)
        CDraw2D::fillRect(gc, vl, top, std::min(pl + 1.0f, vr), bottom, m_clearColor, nullptr);
    if (pr < vr)
        CDraw2D::fillRect(gc, std::max(pr - 1.0f, vl), top, vr, bottom, m_clearColor, nullptr);
    gc.popMatrixModelView();
    return true;
}

void CImageView::contentOnDraw(CPaintEvent* event)
{
    const std::shared_ptr<CWidget> content = m_content.lock();
    if (!event || !content || !event->gc().isValid())
        return;
    CGraphicContext& gc = event->gc();
    // The whole draw holds the mutex: another thread may set the effect or its image.
    std::unique_lock<CMutex> guard(m_mutex);
    if (m_surfaceSize.width() == 0.0f || m_surfaceSize.height() == 0.0f)
        m_surfaceSize = gc.windowSize();
    if (m_imageChanged)
        setNewImageInGlImageSet(&gc);

    CGuiRect clip(content->size());
    toScreen(clip);
    gc.setClipRect(CRectx<int>(clip.left(), clip.right(), clip.top(), clip.bottom()));
    const CGuiRect g = geometry();
    const CMatrix4f m = pictureMatrix(gc.matrixModelView());
    // An opaque picture hides the fill beneath it: the fill goes only where the picture
    // leaves the view free, and the picture replaces the pixels it covers without blending.
    // With a software renderer both passes cost the area they cover, every frame.
    const bool opaque = opaquePicture();
    if (!opaque || !fillAroundPicture(gc, m, float(g.width()), float(g.height())))
        CDraw2D::fillRect(gc, 0.0f, 0.0f, float(g.width()), float(g.height()), m_clearColor, nullptr);

    gc.setStandardProgram(CGraphicContext::spTexture);
    gc.pushMatrixModelView();
    if (!m_shader.isEmpty()) {
        CGlProgram program = gc.shaderSystem().shaderProgram(gc, m_shader);
        gc.setCurrentProgram(program);
        program.setUniform("tex_sampler", 0);
    } else {
        gc.setStandardProgram(CGraphicContext::spTexture);
    }

    if (m_effect && drawEffect(event))
        return;
    // No effect, or one that could not be prepared and was dropped.
    if (!m_effectImage.isEmpty()) {
        m_effectImage = CPixelBuffer();
        m_effectGlImageSet.clear();
    }
    gc.setMatrixModelView(m);
    if (opaque) {
        CBlendMode replace;
        replace.setEnableBlend(false);
        gc.setBlendMode(replace);
    }
    m_glImageSet.draw(gc, m_imageColor);
    if (opaque)
        gc.setBlendMode(CBlendMode());
    guard.unlock();
    gc.popMatrixModelView();
    signalPostDraw.invoke(this, event);
    gc.resetClipRect();
}

// ---------------------------------------------------------------------------------------
// Update, size, surface and reset

void CImageView::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    m_queue.processQueue();
    if (event)
        updateEffect(event);
}

void CImageView::onSizeChanged(CGuiEvent* event)
{
    CWidget::onSizeChanged(event);
    if (const std::shared_ptr<CScrollArea> area = m_scrollArea.lock())
        area->setGeometry(CGuiRect(size()));
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_fitToWindow)
        recalcBoundRect();
    calcRotateMatrix();
    recalcMatrix();
    verifyStartPoint();
    needRedraw();
}

void CImageView::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    if (!event)
        return;
    std::lock_guard<CMutex> guard(m_mutex);
    m_surfaceSize = CSizex<float>(float(event->width()), float(event->height()));
    calcRotateMatrix();
    recalcMatrix();
}

void CImageView::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    std::lock_guard<CMutex> guard(m_mutex);
    m_glImageSet.clear();
    if (!m_image.isEmpty())
        m_imageChanged = true;
    m_effectGlImageSet.clear();
}
