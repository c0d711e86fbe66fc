#include "cpb_view.h"

#include "cpb_controllerabstract.h"
#include "cphotobrowser.h"
#include "view/cpbv_modelrendererabstract.h"
#include "widgets/cscrollarea.h"

namespace {

// The title font's size in density-independent points.
constexpr int kTitleFontSize = 12;

} // namespace

CPB_View::CPB_View() : m_titleFont("Regular", kTitleFontSize) {}

CPB_View::~CPB_View() = default;

void CPB_View::init()
{
    CWidget::init();
    auto area = std::make_shared<CScrollArea>();
    area->init();
    m_slots += area->signal_contentPositionChanged().connect([this](CPointx<float>) { needRedraw(); });
    children().addChild(area);
    m_scrollArea = area;
    auto content = std::make_shared<CWidget>();
    content->init();
    area->setContentWidget(content);
    m_contentWidget = content;
}

std::shared_ptr<CPB_History> CPB_View::history() const
{
    const std::shared_ptr<CPhotoBrowser> browser = photoBrowser();
    return browser ? browser->m_history : nullptr;
}

void CPB_View::setController(const std::shared_ptr<CPB_ControllerAbstract>& controller)
{
    m_controller = controller;
    if (!controller)
        return;
    controller->setView(std::static_pointer_cast<CPB_View>(shared_from_this_nothrow()));
    setModelRenderer(controller->renderer());
    needRedraw();
}

void CPB_View::setModelRenderer(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer)
{
    m_renderer = renderer;
    if (renderer) {
        renderer->setView(std::static_pointer_cast<CPB_View>(shared_from_this_nothrow()));
        setContentSize(renderer->calcContentSize());
        setShowPosition(0.0f);
    }
    m_selectMode = false;
    if (m_renderer)
        m_renderer->clearSelection();
    m_signalSelectModeChanged.invoke();
    needRedraw();
    m_signalModelChanged.invoke();
    needRedraw();
}

float CPB_View::startY() const
{
    const std::shared_ptr<CScrollArea> area = scrollArea();
    return area ? area->contentPosition().y_sc() : 0.0f;
}

void CPB_View::setShowPosition(float y)
{
    if (const std::shared_ptr<CScrollArea> area = scrollArea())
        area->setContentPosition(CPointx<float>(0.0f, y));
}

CGuiSize CPB_View::contentWidgetSize() const
{
    const std::shared_ptr<CWidget> content = contentWidget();
    return content ? content->size() : CGuiSize();
}

void CPB_View::setContentSize(const CSizex<int>& size)
{
    if (const std::shared_ptr<CScrollArea> area = scrollArea())
        area->setContentSize(CSizex<float>(float(size.width()), float(size.height())), true);
}

void CPB_View::setEnableSelectMode(bool on)
{
    m_selectMode = on;
    if (!on && m_renderer)
        m_renderer->clearSelection();
    m_signalSelectModeChanged.invoke();
    needRedraw();
}

void CPB_View::clearSelection()
{
    if (m_renderer)
        m_renderer->clearSelection();
}

uint64_t CPB_View::numSelected() const { return m_renderer ? m_renderer->numSelected() : 0; }

std::shared_ptr<CPB_Clipboard> CPB_View::allSelectedItems() const
{
    return m_renderer ? m_renderer->makeClipboardFromSelection() : nullptr;
}

void CPB_View::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    if (m_renderer)
        m_renderer->onUpdate();
}

void CPB_View::onSizeChanged(CGuiEvent* event)
{
    CWidget::onSizeChanged(event);
    if (const std::shared_ptr<CScrollArea> area = scrollArea())
        area->setGeometry(CGuiRect(CGuiSize::fromUnits(size().unitsWidth(), size().unitsHeight(), screenDensity())));
}

void CPB_View::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (event)
        m_titleFont = CFont("Regular", int(float(kTitleFontSize) * event->densityFactor()));
}
