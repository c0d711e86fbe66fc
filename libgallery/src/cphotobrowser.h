#pragma once
// The photo browser's root widget and the hub of its companions (grid and photo views,
// history, input controllers, data sources, thumbnail cache, clipboard, operations and
// delegate), whose members the companions and delegates read directly. It wires its named
// children, switches between the grid and the single-photo view, runs the navigation
// buttons and the busy ring, and drives the sources and operations on every tick. It is
// also what the operations reach the browser through.

#include "operations/cpb_browseraccess.h"
#include "view/cpbv_uisequences.h"

#include "callback/cexecutionqueue.h"
#include "widgets/cwidget.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CButton;
class CLabel;
class CPB_Cnt_Sources;
class CPB_DataSourceAbstract;
class CPB_History;
class CPB_ImageCache;
class CPB_ImageView;
class CPB_Operations;
class CPB_View;
class CPhotoBrowserDelegate;
class CPopupMenu;
class CProgressDialog;
class CProgressRound;
class CScriptEngine;
class CScriptModule;
class CTickWake;

class CPhotoBrowser : public CCallableObject<CWidget>, public CPB_BrowserAccess
{
public:
    CPhotoBrowser();
    ~CPhotoBrowser() override;

    // The widget class registry learns "CPhotoBrowser", "CPB_View" and "CPB_ImageView".
    static void registerInFabric();
    static void registerInScript(const std::shared_ptr<CScriptEngine>& engine);

    // Makes the companions; the factory calls it once the widget is owned.
    void init() override;
    // Finds and wires the named children.
    void parseXmlParameters(TiXmlNode* node) override;

    // Null installs a fresh plain delegate.
    void setDelegate(const std::shared_ptr<CPhotoBrowserDelegate>& delegate);
    void showPhotoView(bool show) override;
    bool showedPhotoView() const;
    void setImageInPhotoView(const CPixelBuffer& image) override;
    void setImageRotation(const CAngle& angle) override;
    // The busy ring; `blockInput` also lays a widget over the browser that takes all input.
    void showInfinityProgress(bool blockInput);
    void hideInfinityProgress();
    // False while the delegate refuses or an operation runs.
    bool canCloseBrowser() const;
    std::shared_ptr<CWidget> barWidgetBottom() const;
    unsigned long numSources() const { return static_cast<unsigned long>(m_dataSources.size()); }
    // Null at or past the end.
    std::shared_ptr<CPB_DataSourceAbstract> source(unsigned long index) const;
    void setUiScript(const std::shared_ptr<CScriptModule>& module);
    void onStart();
    void onStop();
    CSignal<>& signal_closeRequested() { return m_signalCloseRequested; }

    // Handlers of the buttons and the grid.
    void backClicked();
    void forwardClicked();
    void upClicked();
    void homeClicked();
    void closeClicked();
    void cancelClicked();
    void menuClicked();
    // The grid replaced its renderer: title, navigation buttons, and what the operations see.
    void modelChanged();
    void contentWidgetEventFilter(std::shared_ptr<CWidget> widget, CGuiEvent* event);

    // What the operations use; clipboard(), hasGridView() and gridModel() from any thread.
    std::shared_ptr<CPB_Clipboard> clipboard() const override;
    void setClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard) override;
    bool hasGridView() const override { return m_hasGridView; }
    unsigned int numSelected() const override;
    std::shared_ptr<CPB_Clipboard> allSelectedItems() const override;
    void setEnableSelectMode(bool enable) override;
    void clearSelection() override;
    std::shared_ptr<CPB_OperationsModel> gridModel() const override;
    std::shared_ptr<CProgressDialog> progressDialog() const override { return m_progressDialog.lock(); }
    std::shared_ptr<CProgressRound> progressRound() const override { return m_progressRound.lock(); }

    std::weak_ptr<CWidget> m_contentWidget;
    std::weak_ptr<CPB_View> m_view;
    std::weak_ptr<CPB_ImageView> m_photoView;
    std::weak_ptr<CProgressDialog> m_progressDialog;
    std::weak_ptr<CButton> m_buttonBack;
    std::weak_ptr<CButton> m_buttonForward;
    std::weak_ptr<CButton> m_buttonUp;
    std::weak_ptr<CButton> m_buttonDataSources;
    std::weak_ptr<CButton> m_buttonMenu;
    std::weak_ptr<CButton> m_buttonStopSelect;
    std::weak_ptr<CButton> m_buttonStartSelect;
    std::weak_ptr<CButton> m_buttonClose;
    std::weak_ptr<CLabel> m_labelFolderName;
    std::weak_ptr<CProgressRound> m_progressRound;
    std::weak_ptr<CWidget> m_inputBlocker;
    std::shared_ptr<CPopupMenu> m_menu;
    std::shared_ptr<CPhotoBrowserDelegate> m_delegate;
    std::shared_ptr<CPhotoBrowserDelegate> m_defaultDelegate;
    // The renderers' cached batched drawing.
    CPBV_UiSequences m_uiSequences;
    bool m_uiDirty = true;
    bool m_photoViewShown = false;
    // GUI thread: a thumbnail was made since the last frame, which is drawn once the image
    // cache says a frame is due.
    bool m_thumbnailFrameWaiting = false;
    CExecutionQueue m_queue;
    std::vector<std::shared_ptr<CPB_DataSourceAbstract>> m_dataSources;
    std::shared_ptr<CPB_Cnt_Sources> m_sourcesController;
    std::shared_ptr<CPB_Operations> m_operations;
    std::shared_ptr<CPB_History> m_history;
    std::shared_ptr<CPB_Clipboard> m_clipboard;
    std::shared_ptr<CPB_ImageCache> m_imageCache;
    std::shared_ptr<CScriptModule> m_uiScript;
    CSlotHolder m_slots;

protected:
    void onDraw(CPaintEvent* event) override;
    void onUpdate(CUpdateEvent* event) override;
    void onResetAllObjects(CResetEvent* event) override;
    void onSurfSizeChanged(CSurfSizeChangedEvent* event) override;
    void onSizeChanged(CGuiEvent* event) override;
    void onScreenDensityChanged(CScreenDensityChangedEvent* event) override;

private:
    std::shared_ptr<CPhotoBrowser> self() const;
    // GUI thread, each tick: asks for the frame that shows the thumbnails made since the
    // last one once it is due, and keeps the window's beat at full pace until then.
    void drawThumbnailsWhenDue();
    void createDataSources();
    void installGeometryForViews();
    void selectButtonClicked(bool start);

    // The clipboard and the operations' view of the grid's model, read by the operations'
    // threads.
    mutable std::mutex m_accessMutex;
    std::shared_ptr<CPB_OperationsModel> m_gridModel;
    // The host's tick waker, taken on the GUI thread, for the loader threads (under
    // m_accessMutex).
    std::shared_ptr<CTickWake> m_tickWake;
    std::atomic<bool> m_hasGridView{false};
    CSignal<> m_signalCloseRequested;
};
