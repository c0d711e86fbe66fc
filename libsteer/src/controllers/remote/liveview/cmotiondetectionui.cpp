#include "controllers/remote/liveview/cmotiondetectionui.h"

#include "common/cguiclassfabric.h"
#include "common/cpixelbuffer.h"
#include "controllers/remote/eventtriggers/cmotiongrid.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cguievent.h"
#include "math/angle.h"
#include "render/cbatchrenderer.h"
#include "render/cgraphiccontext.h"
#include "widgets/cimageview.h"
#include "widgets/cpeakindicator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/liveview/cmotiondetectionui";
// The largest box the shown frame is fitted into, keeping its aspect.
constexpr float kBoxWidth = 160.0f;
constexpr float kBoxHeight = 120.0f;
const CColorf kShadow(0.0f, 0.0f, 0.0f, 0.2f);

// The frame's size as shown at `rotation` degrees: width and height swap unless it is a
// multiple of 180.
CSizex<int> rotatedSize(const CSizex<int>& size, int rotation)
{
    if (rotation % 90 != 0)
        triggerAssertion("degrees % 90 == 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
    return rotation % 180 == 0 ? size : CSizex<int>(size.height(), size.width());
}

void addLine(std::vector<Vertex2D>& out, float x0, float y0, float x1, float y1, const CColorf& colour)
{
    Vertex2D a;
    a.position = CVector2<float>(x0, y0);
    a.color = colour;
    Vertex2D b = a;
    b.position = CVector2<float>(x1, y1);
    out.push_back(a);
    out.push_back(b);
}

void addRect(std::vector<Vertex2D>& out, float x0, float y0, float x1, float y1, const CColorf& colour)
{
    const float xs[6] = {x0, x1, x0, x0, x1, x1};
    const float ys[6] = {y0, y0, y1, y1, y0, y1};
    for (int i = 0; i < 6; ++i) {
        Vertex2D v;
        v.position = CVector2<float>(xs[i], ys[i]);
        v.color = colour;
        out.push_back(v);
    }
}

} // namespace

CMotionDetectionUI::CMotionDetectionUI() = default;

CMotionDetectionUI::~CMotionDetectionUI()
{
    releaseCallbacks();
}

void CMotionDetectionUI::registerInFabric()
{
    registerPanel<CMotionDetectionUI>("CMotionDetectionUI");
}

void CMotionDetectionUI::parseXmlParameters(TiXmlNode* node)
{
    CTriggerPanel::parseXmlParameters(node);
    if (!node)
        return;
    const auto view = std::dynamic_pointer_cast<CImageView>(widgetByName("image"));
    m_imageView = view;
    if (view) {
        view->installEventFilter(this, &CMotionDetectionUI::imageViewEventFilter);
        m_slots += view->signalPostDraw.connect(std::function<void(CImageView*, CPaintEvent*)>(
            [this](CImageView* v, CPaintEvent* e) { imagePostDraw(v, e); }));
        m_slots += view->signalMouseClicked.connect(std::function<void(CImageView*, CMouseEvent*)>(
            [this](CImageView*, CMouseEvent* e) {
                if (!e)
                    return;
                e->accept();
                processClicked(e->pos());
            }));
        // The wheel resizes the panel instead of zooming the frame.
        m_slots += view->signalMouseWheel.connect(std::function<void(CImageView*, CWheelEvent*)>(
            [this](CImageView*, CWheelEvent* e) {
                if (!e)
                    return;
                runEvent(e);
                e->accept();
            }));
        m_slots += view->signalTouchTapped.connect(std::function<void(CImageView*, CTouchEvent*)>(
            [this](CImageView*, CTouchEvent* e) {
                if (!e)
                    return;
                e->accept();
                processClicked(e->pos());
            }));
        const auto swallow = [](CImageView*, CTouchEvent* e) {
            if (e)
                e->accept();
        };
        const auto swallowScale = [](CImageView*, CTouchEventScale* e) {
            if (e)
                e->accept();
        };
        m_slots += view->signalTouchLongTapped.connect(std::function<void(CImageView*, CTouchEvent*)>(swallow));
        m_slots += view->signalTouchScaleBegan.connect(std::function<void(CImageView*, CTouchEventScale*)>(swallowScale));
        m_slots += view->signalTouchScale.connect(std::function<void(CImageView*, CTouchEventScale*)>(swallowScale));
        m_slots += view->signalTouchScaleEnded.connect(std::function<void(CImageView*, CTouchEventScale*)>(swallowScale));
    }
    m_progress = std::dynamic_pointer_cast<CPeakIndicator>(widgetByName("progress"));
    bindControls(QR_ASSERT_FUNCTION, kSource);
}

// ---------------------------------------------------------------------------------------
// Recording setters

void CMotionDetectionUI::setImage(const ZQImageFile& image, int rotation)
{
    std::lock_guard<CMutex> lock(m_imageMutex);
    m_image = image;
    m_imageRotation = rotation;
    m_imageChanged = true;
}

void CMotionDetectionUI::clearImage()
{
    setImage(ZQImageFile(), 0);
}

void CMotionDetectionUI::setValue(float value)
{
    std::lock_guard<CMutex> lock(m_stateMutex);
    m_value = value;
    m_valueChanged = true;
}

// ---------------------------------------------------------------------------------------
// Grid

void CMotionDetectionUI::setGridSize(const CSizex<int>& size)
{
    m_gridSize = size;
    m_selectedCells.clear();
    needRedraw();
}

void CMotionDetectionUI::setGridColorLine(const CColorf& color)
{
    m_gridColorLine = color;
    needRedraw();
}

void CMotionDetectionUI::setGridColorSelectedCell(const CColorf& color)
{
    m_gridColorSelectedCell = color;
    needRedraw();
}

void CMotionDetectionUI::setGridColorDeselectedCell(const CColorf& color)
{
    m_gridColorDeselectedCell = color;
    needRedraw();
}

bool CMotionDetectionUI::isCellSelected(const CPointx<int>& cell) const
{
    return std::find(m_selectedCells.begin(), m_selectedCells.end(), cell) != m_selectedCells.end();
}

void CMotionDetectionUI::selectCell(const CPointx<int>& cell)
{
    if (isCellSelected(cell))
        return;
    m_selectedCells.push_back(cell);
    m_signalCellSelectionChange.invoke(cell, true);
    needRedraw();
}

void CMotionDetectionUI::deselectCell(const CPointx<int>& cell)
{
    const auto it = std::find(m_selectedCells.begin(), m_selectedCells.end(), cell);
    if (it == m_selectedCells.end())
        return;
    m_selectedCells.erase(it);
    m_signalCellSelectionChange.invoke(cell, false);
    needRedraw();
}

void CMotionDetectionUI::toggleCellSelection(const CPointx<int>& cell)
{
    if (cell.x_sc() < 0 || cell.y_sc() < 0 || cell.x_sc() >= m_gridSize.width() || cell.y_sc() >= m_gridSize.height())
        return;
    if (isCellSelected(cell))
        deselectCell(cell);
    else
        selectCell(cell);
}

// ---------------------------------------------------------------------------------------
// Hit test

void CMotionDetectionUI::unRotate(int angle, float& x, float& y, float& w, float& h)
{
    const float x0 = x, y0 = y, w0 = w, h0 = h;
    switch (angle) {
    case 0:
        return;
    case 90:
        x = std::trunc(y0), y = std::trunc(w0 - 1.0f - x0), w = std::trunc(h0), h = std::trunc(w0);
        return;
    case 180:
        x = std::trunc(w0 - 1.0f - x0), y = std::trunc(h0 - 1.0f - y0), w = std::trunc(w0), h = std::trunc(h0);
        return;
    case 270:
        x = std::trunc(h0 - 1.0f - y0), y = std::trunc(x0), w = std::trunc(h0), h = std::trunc(w0);
        return;
    default:
        triggerAssertion("false", QR_ASSERT_FUNCTION, kSource,
                         __LINE__);
        return;
    }
}

void CMotionDetectionUI::unRotate(float& x, float& y, float& w, float& h) const
{
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    unRotate(view ? int(view->angle().toDegrees()) : 0, x, y, w, h);
}

CPointx<int> CMotionDetectionUI::cellAt(const CPointx<int>& windowPos) const
{
    const CPointx<int> none(-1, -1);
    const std::shared_ptr<CImageView> view = m_imageView.lock();
    if (!view || m_gridSize.width() < 1 || m_gridSize.height() < 1)
        return none;
    const CSizex<int> frame = view->pictureSize();
    if (frame.width() < 1 || frame.height() < 1)
        return none;
    // The picture is drawn with its rotated box's corner at minus the start point.
    const CRectx<float> bound = view->boundRect();
    const CPointx<float> start = view->startPoint();
    const float left = -start.x_sc();
    const float top = -start.y_sc();
    const float right = left + (bound.right - bound.left);
    const float bottom = top + (bound.bottom - bound.top);
    const CGuiPoint local = view->screenPos2WidgetPos(CGuiPoint(windowPos.x_sc(), windowPos.y_sc(), screenDensity()));
    const float X = float(local.x());
    const float Y = float(local.y());
    if (X < std::min(left, right) || X > std::max(left, right) || Y < std::min(top, bottom) || Y > std::max(top, bottom))
        return none;
    float x = X - left, y = Y - top, w = right - left, h = bottom - top;
    unRotate(x, y, w, h);
    if (w <= 0.0f || h <= 0.0f)
        return none;
    // The displayed position becomes a frame pixel, which the detector's own cell formula
    // places in its cell.
    const int fx = std::min(frame.width() - 1, int(x * float(frame.width()) / w));
    const int fy = std::min(frame.height() - 1, int(y * float(frame.height()) / h));
    return motiongrid::cellOf(fx, fy, frame, m_gridSize);
}

void CMotionDetectionUI::processClicked(const CPointx<int>& windowPos)
{
    const CPointx<int> cell = cellAt(windowPos);
    if (cell.x_sc() >= 0)
        toggleCellSelection(cell);
}

void CMotionDetectionUI::imageViewEventFilter(std::shared_ptr<CWidget> sender, CGuiEvent* event)
{
    if (!sender || !event)
        return;
    // Drags and other pointer input on the frame move the panel; the view's clicks, taps and
    // wheel reach it through its signals.
    const bool pointer = event->isTouchEvent() || event->isMouseEvent();
    if (!pointer)
        return;
    const CGuiEvent::EventType type = event->eventType();
    if (type == CGuiEvent::MouseClick || type == CGuiEvent::TouchTap || type == CGuiEvent::Wheel)
        return;
    runEvent(event);
    event->accept();
}

// ---------------------------------------------------------------------------------------
// Drawing

void CMotionDetectionUI::imagePostDraw(CImageView* view, CPaintEvent* event)
{
    const int columns = m_gridSize.width();
    const int rows = m_gridSize.height();
    if (!view || !event || columns < 1 || rows < 1)
        return;
    CGraphicContext& gc = event->gc();
    const CSizex<int> picture = view->pictureSize();
    if (picture.width() < 1 || picture.height() < 1)
        return;
    gc.setBlendMode(CBlendMode());
    gc.pushMatrixModelView();
    gc.setMatrixModelView(view->pictureTransform(gc.matrixModelView()));
    const CMatrix4f projection = gc.matrixProjection();
    const int W = picture.width();
    const int H = picture.height();
    const float s = view->scale();
    const float d = s > 0.0f ? 1.0f / s : 1.0f;
    std::vector<Vertex2D> lines;
    std::vector<Vertex2D> cells;
    for (int i = 1; i < rows; ++i) {
        const float y = float(motiongrid::cellStart(i, H, rows));
        if (y >= float(H))
            break;
        addLine(lines, 0.0f, y - d, float(W), y - d, kShadow);
        addLine(lines, 0.0f, y, float(W), y, m_gridColorLine);
        addLine(lines, 0.0f, y + d, float(W), y + d, kShadow);
    }
    for (int j = 1; j < columns; ++j) {
        const float x = float(motiongrid::cellStart(j, W, columns));
        if (x >= float(W))
            break;
        addLine(lines, x - d, 0.0f, x - d, float(H), kShadow);
        addLine(lines, x, 0.0f, x, float(H), m_gridColorLine);
        addLine(lines, x + d, 0.0f, x + d, float(H), kShadow);
    }
    for (int r = 0; r < rows; ++r) {
        const int y0 = motiongrid::cellStart(r, H, rows);
        const int y1 = motiongrid::cellEnd(r, H, rows);
        for (int c = 0; c < columns; ++c) {
            const int x0 = motiongrid::cellStart(c, W, columns);
            const int x1 = motiongrid::cellEnd(c, W, columns);
            if (x1 <= x0 || y1 <= y0)
                continue;
            const bool selected = isCellSelected(CPointx<int>(c, r));
            addRect(cells, float(x0), float(y0), float(x1), float(y1),
                    selected ? m_gridColorSelectedCell : m_gridColorDeselectedCell);
        }
    }
    CBatchRenderer batch;
    if (!lines.empty())
        batch.addGeometryWithoutIndices(0, CGraphicContext::ptLines, lines.data(), lines.size(), false);
    if (!cells.empty())
        batch.addGeometryWithoutIndices(0, CGraphicContext::ptTriangles, cells.data(), cells.size(), false);
    gc.setStandardProgram(CGraphicContext::spColor);
    // The cell fills lie over the lines.
    if (!lines.empty())
        batch.renderGeometryThrowPrimitivesArray(gc, 0, CGraphicContext::ptLines, true);
    if (!cells.empty())
        batch.renderGeometryThrowPrimitivesArray(gc, 0, CGraphicContext::ptTriangles, true);
    gc.setMatrixProjection(projection);
    gc.popMatrixModelView();
}

void CMotionDetectionUI::onDraw(CPaintEvent* event)
{
    if (event)
        drawFrameAround(event, m_imageView.lock());
}

void CMotionDetectionUI::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    {
        std::lock_guard<CMutex> lock(m_imageMutex);
        const std::shared_ptr<CImageView> view = m_imageView.lock();
        if (m_imageChanged && view) {
            view->setImage(CPixelBuffer(m_image), false, nullptr);
            if (m_image.isCreated()) {
                const CSizex<int> shown = rotatedSize(CSizex<int>(m_image.width(), m_image.height()), m_imageRotation);
                if (shown != m_lastImageSize && shown.width() > 0 && shown.height() > 0) {
                    const float k = std::min(kBoxWidth / float(shown.width()), kBoxHeight / float(shown.height()));
                    view->setMinimumSize(CGuiSize(float(int(float(shown.width()) * k + 0.5f)),
                                                  float(int(float(shown.height()) * k + 0.5f)), screenDensity()));
                    m_lastImageSize = shown;
                }
                view->setAngle(CAngle(float(m_imageRotation), os_degrees));
            }
        }
        m_imageChanged = false;
    }
    applyControls();
    std::lock_guard<CMutex> lock(m_stateMutex);
    if (m_valueChanged) {
        if (const std::shared_ptr<CPeakIndicator> progress = m_progress.lock())
            progress->setValue(m_value);
        m_valueChanged = false;
    }
}
