#include "cpb_view.h"

#include "core/assertfunction.h"
#include "cpb_controllerabstract.h"
#include "cphotobrowser.h"
#include "view/cpbv_modelrendererabstract.h"

#include "common/cguiclassfabric.h"
#include "events/cmouseevent.h"
#include "events/cpaintevent.h"
#include "events/ctouchevent.h"
#include "render/cgraphiccontext.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cscrollarea.h"
#include "widgets/cwidgetscriptsupport.h"

namespace {

// The title font's size in density-independent points.
constexpr int kTitleFontSize = 12;

const char* const kViewSource = "src/cpb_view";

} // namespace

CPB_View::CPB_View() : m_titleFont("Regular", kTitleFontSize) {}

CPB_View::~CPB_View() = default;

void CPB_View::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CPB_View", [] {
        auto view = std::make_shared<CPB_View>();
        view->init();
        return std::static_pointer_cast<CWidget>(view);
    });
}

void CPB_View::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    widgetscript::registerType<CPB_View>(engine, "CPB_View", QR_ASSERT_FUNCTION, kViewSource, {});
}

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
    // Ours runs before the scroll area's, which the content widget gets when it is set.
    content->installEventFilter(this, &CPB_View::contentEventFilter);
    area->setContentWidget(content);
    m_contentWidget = content;
}

std::shared_ptr<CPB_History> CPB_View::history() const
{
    const std::shared_ptr<CPhotoBrowser> browser = photoBrowser();
    return browser ? browser->m_history : nullptr;
}

std::shared_ptr<CPB_ImageCache> CPB_View::imageCache() const
{
    const std::shared_ptr<CPhotoBrowser> browser = photoBrowser();
    return browser ? browser->m_imageCache : nullptr;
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

void CPB_View::setMenu(unsigned int id, std::shared_ptr<CPopupMenu> menu)
{
    if (menu)
        m_menus[id] = std::move(menu);
    else
        m_menus.erase(id);
}

std::shared_ptr<CPopupMenu> CPB_View::menuById(unsigned int id) const
{
    const auto it = m_menus.find(id);
    return it == m_menus.end() ? nullptr : it->second;
}

bool CPB_View::menuExist(unsigned int id) const { return m_menus.count(id) != 0; }

void CPB_View::contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event)
{
    if (!widget || !event)
        return;
    switch (event->eventType()) {
    case CGuiEvent::Paint:
        contentOnDraw(widget.get(), static_cast<CPaintEvent*>(event));
        break;
    case CGuiEvent::SizeChanged:
        if (m_renderer)
            setContentSize(m_renderer->calcContentSize());
        break;
    case CGuiEvent::TouchTap:
        contentOnTap(static_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::TouchLongTap:
        contentOnLongTap(static_cast<CTouchEvent*>(event));
        break;
    case CGuiEvent::MouseMove:
        contentOnMouseMove(static_cast<CMouseEvent*>(event));
        break;
    case CGuiEvent::MouseClick:
        contentOnMouseClick(static_cast<CMouseEvent*>(event));
        break;
    default:
        break;
    }
}

void CPB_View::contentOnDraw(CWidget* content, CPaintEvent* paint)
{
    if (!content || !paint)
        return;
    paint->accept();
    CGraphicContext& gc = paint->gc();
    if (!gc.isValid())
        return;
    CGuiRect clip(size());
    toScreen(clip);
    gc.setClipRect(CRectx<int>(clip.left(), clip.right(), clip.top(), clip.bottom()));
    const float offset = -startY();
    if (m_renderer)
        m_renderer->onRender(paint, offset);
    if (const std::shared_ptr<CPhotoBrowser> browser = photoBrowser())
        browser->m_uiSequences.unbind(gc);
    gc.resetClipRect();
}

void CPB_View::contentOnMouseMove(CMouseEvent* event)
{
    if (m_controller && event)
        m_controller->onMouseMove(event, -startY());
}

void CPB_View::contentOnMouseClick(CMouseEvent* event)
{
    if (m_controller && event)
        m_controller->onMouseClick(event, -startY());
}

void CPB_View::contentOnTap(CTouchEvent* event)
{
    if (m_controller && event)
        m_controller->onTap(event, -startY());
}

void CPB_View::contentOnLongTap(CTouchEvent* event)
{
    if (m_controller && event)
        m_controller->onLongTap(event, -startY());
}

void CPB_View::onDraw(CPaintEvent* event) { CWidget::onDraw(event); }

void CPB_View::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    if (m_renderer)
        m_renderer->onUpdate();
}

void CPB_View::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    m_titleFont.onResetAllObjects();
}

void CPB_View::onSurfSizeChanged(CSurfSizeChangedEvent* event) { CWidget::onSurfSizeChanged(event); }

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
