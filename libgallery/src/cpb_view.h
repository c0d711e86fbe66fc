#pragma once
// The photo browser's scrolling grid: a scroll area whose content widget the current model
// renderer lays out, the current input controller, select mode, and the title font and
// caption flag the renderers measure with.

#include "font/cfont.h"
#include "math/size.h"
#include "widgets/cwidget.h"

#include <cstdint>
#include <map>
#include <memory>

class CPB_Clipboard;
class CPB_ControllerAbstract;
class CPB_History;
class CPB_ImageCache;
class CPopupMenu;
class CScriptEngine;
class CPBV_ModelRendererAbstract;
class CPhotoBrowser;
class CScrollArea;

class CPB_View : public CCallableObject<CWidget>
{
public:
    CPB_View();
    ~CPB_View() override;

    // The widget class "CPB_View" in the class registry, and its script type.
    static void registerInFabric();
    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // Makes the scroll area and its content widget.
    void init() override;

    void setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser) { m_photoBrowser = browser; }
    std::shared_ptr<CPhotoBrowser> photoBrowser() const { return m_photoBrowser.lock(); }
    std::shared_ptr<CPB_History> history() const;
    std::shared_ptr<CPB_ImageCache> imageCache() const;

    // Makes the controller current and installs its renderer; null only clears the
    // controller.
    void setController(const std::shared_ptr<CPB_ControllerAbstract>& controller);
    std::shared_ptr<CPB_ControllerAbstract> controller() const { return m_controller; }
    // Installs the renderer: content size from it, scrolled to the top, select mode off.
    void setModelRenderer(const std::shared_ptr<CPBV_ModelRendererAbstract>& renderer);
    std::shared_ptr<CPBV_ModelRendererAbstract> modelRenderer() const { return m_renderer; }

    // The vertical content position; 0 without the scroll area.
    float startY() const;
    void setShowPosition(float y);
    // Empty without the content widget.
    CGuiSize contentWidgetSize() const;
    void setContentSize(const CSizex<int>& size);
    std::shared_ptr<CScrollArea> scrollArea() const { return m_scrollArea.lock(); }
    std::shared_ptr<CWidget> contentWidget() const { return m_contentWidget.lock(); }

    const CFont& titleFont() const { return m_titleFont; }
    // While set, every row of tiles has a strip for the items' names below it.
    bool isShowCaptions() const { return m_showCaptions; }

    void setEnableSelectMode(bool on);
    bool enabledSelectionMode() const { return m_selectMode; }
    void clearSelection();
    uint64_t numSelected() const;
    std::shared_ptr<CPB_Clipboard> allSelectedItems() const;

    // Popup menus by id; a null menu removes the entry.
    void setMenu(unsigned int id, std::shared_ptr<CPopupMenu> menu);
    std::shared_ptr<CPopupMenu> menuById(unsigned int id) const;
    bool menuExist(unsigned int id) const;

    // The content widget's events: the paint goes to the renderer, single clicks, taps, long
    // taps and moves to the controller, each with the negated scroll position.
    void contentEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);
    void contentOnDraw(CWidget* content, CPaintEvent* paint);
    void contentOnMouseMove(CMouseEvent* event);
    void contentOnMouseClick(CMouseEvent* event);
    void contentOnTap(CTouchEvent* event);
    void contentOnLongTap(CTouchEvent* event);

    CSignal<>& signal_modelChanged() { return m_signalModelChanged; }
    CSignal<>& signal_selectModeChanged() { return m_signalSelectModeChanged; }

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;

private:
    std::weak_ptr<CPhotoBrowser> m_photoBrowser;
    std::weak_ptr<CScrollArea> m_scrollArea;
    std::weak_ptr<CWidget> m_contentWidget;
    std::shared_ptr<CPB_ControllerAbstract> m_controller;
    std::shared_ptr<CPBV_ModelRendererAbstract> m_renderer;
    CSlotHolder m_slots;
    CFont m_titleFont;
    bool m_showCaptions = true;
    bool m_selectMode = false;
    std::map<unsigned int, std::shared_ptr<CPopupMenu>> m_menus;
    CSignal<> m_signalModelChanged;
    CSignal<> m_signalSelectModeChanged;
};
