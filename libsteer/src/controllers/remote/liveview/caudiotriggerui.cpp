#include "controllers/remote/liveview/caudiotriggerui.h"

#include "2d/cdraw2d.h"
#include "common/cguiclassfabric.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "events/cguievent.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kSource = "src/controllers/remote/liveview/caudiotriggerui";
const CColorf kGraphBackground(80.0f / 255.0f, 80.0f / 255.0f, 80.0f / 255.0f, 1.0f);
const CColorf kTriggerLine(150.0f / 255.0f, 0.0f, 24.0f / 255.0f, 1.0f);

} // namespace

CAudioTriggerUI::CAudioTriggerUI() = default;

CAudioTriggerUI::~CAudioTriggerUI()
{
    releaseCallbacks();
}

void CAudioTriggerUI::registerInFabric()
{
    registerPanel<CAudioTriggerUI>("CAudioTriggerUI");
}

void CAudioTriggerUI::parseXmlParameters(TiXmlNode* node)
{
    CTriggerPanel::parseXmlParameters(node);
    if (!node)
        return;
    if (const std::shared_ptr<CWidget> graph = widgetByName("image")) {
        m_visualizationWidget = graph;
        graph->installEventFilter(this, &CAudioTriggerUI::imageViewEventFilter);
        // The arrays get the graph's size before its first layout change.
        CSizeChangedEvent sized(graph->size());
        imageViewEventFilter(graph, &sized);
        graph->setInputTransparent(true);
    }
    bindControls(QR_ASSERT_FUNCTION, kSource);
}

void CAudioTriggerUI::setVolumeData(const std::vector<float>& values, float maximum)
{
    std::lock_guard<CMutex> lock(m_dataMutex);
    if (&values != &m_volumeData)
        m_volumeData = values;
    m_maxVolume = maximum;
    if (const std::shared_ptr<CWidget> graph = m_visualizationWidget.lock())
        graph->needRedraw();
}

std::vector<float> CAudioTriggerUI::volumeData() const
{
    std::lock_guard<CMutex> lock(m_dataMutex);
    return m_volumeData;
}

CSizex<int> CAudioTriggerUI::visualizationCanvasSize() const
{
    std::lock_guard<CMutex> lock(m_dataMutex);
    return m_canvasSize;
}

int CAudioTriggerUI::barEnd(float value, float maximum, int height)
{
    return int(std::ceil(value * float(height) / (2.0f * maximum) + float(height / 2)));
}

void CAudioTriggerUI::imageViewEventFilter(std::shared_ptr<CWidget> sender, CGuiEvent* event)
{
    if (!sender || !event)
        return;
    if (event->eventType() == CGuiEvent::SizeChanged) {
        const auto* sized = static_cast<CSizeChangedEvent*>(event);
        std::lock_guard<CMutex> lock(m_dataMutex);
        m_canvasSize = CSizex<int>(std::max(0, sized->size().width()), std::max(0, sized->size().height()));
        Vertex2D white;
        white.color = CColorf(1.0f, 1.0f, 1.0f, 1.0f);
        m_lineVertices.resize(size_t(m_canvasSize.width()) * 2, white);
    } else if (event->eventType() == CGuiEvent::Paint) {
        drawSamples(static_cast<CPaintEvent*>(event)->gc());
        event->accept();
    }
}

void CAudioTriggerUI::drawSamples(CGraphicContext& gc)
{
    std::lock_guard<CMutex> lock(m_dataMutex);
    const int W = m_canvasSize.width();
    const int H = m_canvasSize.height();
    // The newest values are drawn: the list's tail, when it holds more than the graph's
    // columns.
    const size_t n = std::min(m_volumeData.size(), size_t(std::max(0, W)));
    if (n == 0)
        return;
    if (int(m_lineVertices.size()) != W * 2) {
        triggerAssertion("(int)m_linePointCoordinates.size() == m_canvasSize.m_width * 2",
                         QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    CDraw2D::fillRect(gc, 0.0f, 0.0f, float(W), float(H), kGraphBackground, nullptr);
    const size_t first = m_volumeData.size() - n;
    // Each bar runs through the centre of its own pixel column; on the column's left edge
    // it would be drawn one column to the left, the oldest outside the graph.
    for (size_t i = 0; i < n; ++i) {
        const int y = barEnd(m_volumeData[first + i], m_maxVolume, H);
        const float x = float(i) + 0.5f;
        m_lineVertices[2 * i].position = CVector2<float>(x, float(H - y));
        m_lineVertices[2 * i + 1].position = CVector2<float>(x, float(y));
    }
    CBatchRenderer batch;
    batch.addGeometryWithoutIndices(0, CGraphicContext::ptLines, m_lineVertices.data(), 2 * n, false);
    CGlProgram program = gc.currentProgram();
    gc.setStandardProgram(CGraphicContext::spColor);
    batch.renderGeometryThrowPrimitivesArray(gc, 0, CGraphicContext::ptLines, true);
    gc.setCurrentProgram(program);
    const int y1 = triggerLineLow(H);
    const int y2 = triggerLineHigh(H);
    CDraw2D::line(gc, 0.0f, float(y1), float(W), float(y1), kTriggerLine, nullptr);
    CDraw2D::line(gc, 0.0f, float(y2), float(W), float(y2), kTriggerLine, nullptr);
}

void CAudioTriggerUI::onDraw(CPaintEvent* event)
{
    if (!event)
        return;
    drawFrameAround(event, m_visualizationWidget.lock());
    event->accept();
}

void CAudioTriggerUI::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    applyControls();
}
