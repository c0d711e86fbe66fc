#include "cphotobrowser.h"

#include "cpb_cnt_sources.h"
#include "cpb_history.h"
#include "cpb_imageview.h"
#include "view/cpbv_mr_datasource.h"
#include "view/cpbv_mr_source.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cpbm_sources.h"
#include "cphotobrowserdelegate.h"
#include "operations/cpb_operations.h"
#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_datasourceptp.h"
#include "sources/cpb_imagecache.h"

#include "common/cguiclassfabric.h"
#include "core/capplication.h"
#include "core/ctickwake.h"
#include "core/tickpace.h"
#include "events/cpaintevent.h"
#include "events/cupdateevent.h"
#include "script/cscriptcontext.h"
#include "script/cscriptengine.h"
#include "script/cscriptmodule.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cprogressdialog.h"
#include "widgets/cprogressround.h"
#include "widgets/cwidgetscriptsupport.h"

namespace {

constexpr const char* kSource = "src/cphotobrowser";
// The busy ring's side in density-independent units.
constexpr int kRingSide = 150;
// Coalesces the redraw requests of thumbnails stored in one tick.
constexpr unsigned int kThumbnailRedrawKey = 1;

template <class T>
std::weak_ptr<T> childAs(const CWidget& parent, const char* name)
{
    return std::dynamic_pointer_cast<T>(parent.widgetByName(CString(name)));
}

void enable(const std::weak_ptr<CButton>& button, bool on)
{
    if (const std::shared_ptr<CButton> b = button.lock())
        b->setEnabled(on);
}

} // namespace

CPhotoBrowser::CPhotoBrowser() = default;

CPhotoBrowser::~CPhotoBrowser() = default;

std::shared_ptr<CPhotoBrowser> CPhotoBrowser::self() const
{
    return std::static_pointer_cast<CPhotoBrowser>(shared_from_this_nothrow());
}

void CPhotoBrowser::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CPhotoBrowser", [] {
        auto browser = std::make_shared<CPhotoBrowser>();
        browser->init();
        return std::static_pointer_cast<CWidget>(browser);
    });
    CPB_View::registerInFabric();
    CPB_ImageView::registerInFabric();
    // The browser's description holds these too.
    CWidget::registerInFabric();
    CProgressDialog::registerInFabric();
}

void CPhotoBrowser::registerInScript(const std::shared_ptr<CScriptEngine>& engine)
{
    widgetscript::registerType<CPhotoBrowser>(engine, "CPhotoBrowser", "static void CPhotoBrowser::registerInScript",
                                              kSource, {});
    CPB_View::registerInScriptEngine(engine);
}

void CPhotoBrowser::init()
{
    CWidget::init();
    const std::weak_ptr<CPhotoBrowser> weak = self();
    m_imageCache = std::make_shared<CPB_ImageCache>();
    // A thumbnail may be stored on a loader thread: the grid's visibility is read, and the
    // redraw asked for when due, on the GUI thread at a tick that comes at once (not at the
    // next slow beat of a window that has nothing else to do).
    m_slots += m_imageCache->signalThumbnailSaved().connect([weak] {
        const std::shared_ptr<CPhotoBrowser> browser = weak.lock();
        if (!browser)
            return;
        std::shared_ptr<CTickWake> wake;
        {
            std::lock_guard<std::mutex> guard(browser->m_accessMutex);
            wake = browser->m_tickWake;
        }
        browser->m_queue.invokeQueued(
            [weak] {
                if (const std::shared_ptr<CPhotoBrowser> b = weak.lock())
                    b->m_thumbnailFrameWaiting = true;
            },
            kThumbnailRedrawKey);
        if (wake)
            wake->wake();
    });
    m_history = std::make_shared<CPB_History>();
    m_history->init(self());
    createDataSources();
    m_operations = std::make_shared<CPB_Operations>();
    m_operations->init(self());
    m_menu = std::make_shared<CPopupMenu>();
    m_operations->showInMenu(m_menu);
    m_defaultDelegate = std::make_shared<CPhotoBrowserDelegate>();
    setDelegate(m_defaultDelegate);
}

void CPhotoBrowser::createDataSources()
{
    auto files = std::make_shared<CPB_DataSourceFile>();
    files->init();
    files->setPath(CPB_DataSourceFile::picturesFolder());
    m_dataSources.push_back(files);
    auto card = std::make_shared<CPB_DataSourcePtp>();
    card->init();
    m_dataSources.push_back(card);

    auto model = std::make_shared<CPBM_Sources>();
    model->init();
    model->setPhotoBrowser(self());
    auto renderer = std::make_shared<CPBV_MR_Source>();
    renderer->init();
    renderer->setModel(model);
    m_sourcesController = std::make_shared<CPB_Cnt_Sources>();
    m_sourcesController->init();
    m_sourcesController->setRenderer(renderer);
}

void CPhotoBrowser::parseXmlParameters(TiXmlNode* node)
{
    CWidget::parseXmlParameters(node);
    m_view = childAs<CPB_View>(*this, "PhotoBrowserView");
    m_photoView = childAs<CPB_ImageView>(*this, "PhotoView");
    m_progressDialog = childAs<CProgressDialog>(*this, "progressDialog");
    m_buttonMenu = childAs<CButton>(*this, "Menu");
    m_buttonBack = childAs<CButton>(*this, "Back");
    m_buttonForward = childAs<CButton>(*this, "Forward");
    m_buttonUp = childAs<CButton>(*this, "Up");
    m_buttonDataSources = childAs<CButton>(*this, "DataSources");
    m_buttonClose = childAs<CButton>(*this, "Close");
    m_buttonStopSelect = childAs<CButton>(*this, "StopSelect");
    m_buttonStartSelect = childAs<CButton>(*this, "StartSelect");
    m_labelFolderName = childAs<CLabel>(*this, "FolderName");
    m_contentWidget = widgetByName("contentWidget");

    if (const std::shared_ptr<CWidget> content = m_contentWidget.lock())
        content->installEventFilter(this, &CPhotoBrowser::contentWidgetEventFilter);
    if (const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock())
        photo->setPhotoBrowser(self());
    if (const std::shared_ptr<CPB_View> view = m_view.lock()) {
        m_hasGridView = true;
        view->setPhotoBrowser(self());
        m_slots += view->signal_modelChanged().connect([this] { modelChanged(); });
        m_slots += view->signal_selectModeChanged().connect([this] {
            const std::shared_ptr<CPB_View> v = m_view.lock();
            const bool on = v && v->enabledSelectionMode();
            if (const std::shared_ptr<CButton> stop = m_buttonStopSelect.lock())
                stop->setVisible(on);
            if (const std::shared_ptr<CButton> start = m_buttonStartSelect.lock())
                start->setVisible(!on);
        });
        view->setController(m_sourcesController);
    }

    const auto connect = [this](const std::weak_ptr<CButton>& button, void (CPhotoBrowser::*handler)(),
                                bool disable) {
        const std::shared_ptr<CButton> b = button.lock();
        if (!b)
            return;
        m_slots += b->signal_clicked().connect([this, handler] { (this->*handler)(); });
        if (disable)
            b->setEnabled(false);
    };
    if (const std::shared_ptr<CButton> stop = m_buttonStopSelect.lock())
        m_slots += stop->signal_clicked().connect([this] { selectButtonClicked(false); });
    if (const std::shared_ptr<CButton> start = m_buttonStartSelect.lock())
        m_slots += start->signal_clicked().connect([this] { selectButtonClicked(true); });
    connect(m_buttonMenu, &CPhotoBrowser::menuClicked, false);
    connect(m_buttonBack, &CPhotoBrowser::backClicked, true);
    connect(m_buttonForward, &CPhotoBrowser::forwardClicked, true);
    connect(m_buttonUp, &CPhotoBrowser::upClicked, true);
    connect(m_buttonDataSources, &CPhotoBrowser::homeClicked, true);
    connect(m_buttonClose, &CPhotoBrowser::closeClicked, false);
    if (const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock())
        m_slots += dialog->signal_cancelClicked().connect([this] { cancelClicked(); });
    if (const std::shared_ptr<CLabel> title = m_labelFolderName.lock())
        title->setTextForState(CString("Sources"), stNormal);
    // The sources list is current now; its buttons follow it.
    modelChanged();

    auto ring = std::make_shared<CProgressRound>();
    ring->init();
    ring->setGeometry(CGuiRect(100, 100, 200, 200, screenDensity()));
    ring->setAlwaysOnTop(true);
    ring->setVisible(false);
    ring->setColor(CColorf::quorvanBlue());
    children().addChild(ring);
    m_progressRound = ring;
}

void CPhotoBrowser::selectButtonClicked(bool start)
{
    bool handled = false;
    if (m_delegate) {
        if (start)
            m_delegate->startSelectModeClicked(handled);
        else
            m_delegate->stopSelectModeClicked(handled);
    }
    if (handled)
        return;
    if (const std::shared_ptr<CPB_View> view = m_view.lock())
        view->setEnableSelectMode(start);
}

void CPhotoBrowser::setDelegate(const std::shared_ptr<CPhotoBrowserDelegate>& delegate)
{
    m_delegate = delegate ? delegate : std::make_shared<CPhotoBrowserDelegate>();
    m_delegate->setPhotoBrowser(self());
}

void CPhotoBrowser::showPhotoView(bool show)
{
    m_photoViewShown = show;
    const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock();
    if (show && photo) {
        photo->fitToWindow();
        photo->resetItems();
    }
    installGeometryForViews();
    if (m_delegate) {
        if (show)
            m_delegate->photoViewShowed();
        else
            m_delegate->photoViewHided();
    }
}

bool CPhotoBrowser::showedPhotoView() const
{
    const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock();
    return photo && photo->isVisible();
}

void CPhotoBrowser::setImageInPhotoView(const CPixelBuffer& image)
{
    if (const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock())
        photo->setImage(image);
}

void CPhotoBrowser::setImageRotation(const CAngle& angle)
{
    if (const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock())
        photo->setImageRotation(angle);
}

void CPhotoBrowser::installGeometryForViews()
{
    const std::shared_ptr<CWidget> content = m_contentWidget.lock();
    const std::shared_ptr<CPB_View> grid = m_view.lock();
    const std::shared_ptr<CPB_ImageView> photo = m_photoView.lock();
    if (!content || !grid || !photo)
        return;
    const CGuiRect rect(content->size());
    CWidget& shown = m_photoViewShown ? static_cast<CWidget&>(*photo) : static_cast<CWidget&>(*grid);
    CWidget& hidden = m_photoViewShown ? static_cast<CWidget&>(*grid) : static_cast<CWidget&>(*photo);
    shown.setVisible(true);
    shown.setGeometry(rect);
    hidden.setVisible(false);
}

void CPhotoBrowser::contentWidgetEventFilter(std::shared_ptr<CWidget>, CGuiEvent* event)
{
    if (event && event->eventType() == CGuiEvent::SizeChanged)
        installGeometryForViews();
}

void CPhotoBrowser::showInfinityProgress(bool blockInput)
{
    if (const std::shared_ptr<CProgressRound> ring = m_progressRound.lock()) {
        ring->setVisible(true);
        ring->setProgressType(CProgressRound::ptSpinner);
        ring->start();
    }
    if (!blockInput || m_inputBlocker.lock())
        return;
    auto blocker = std::make_shared<CWidget>();
    blocker->init();
    blocker->setGeometry(CGuiRect(size()));
    m_inputBlocker = blocker;
    children().addChild(blocker);
}

void CPhotoBrowser::hideInfinityProgress()
{
    if (const std::shared_ptr<CWidget> blocker = m_inputBlocker.lock())
        children().removeChild(blocker);
    m_inputBlocker.reset();
    if (const std::shared_ptr<CProgressRound> ring = m_progressRound.lock()) {
        ring->setVisible(false);
        ring->stop();
    }
}

bool CPhotoBrowser::canCloseBrowser() const
{
    if (m_delegate && !m_delegate->canCloseBrowser())
        return false;
    return !(m_operations && m_operations->currentOperation());
}

std::shared_ptr<CWidget> CPhotoBrowser::barWidgetBottom() const
{
    return widgetByName(CString("BarWidgetBottom"));
}

std::shared_ptr<CPB_DataSourceAbstract> CPhotoBrowser::source(unsigned long index) const
{
    return index < m_dataSources.size() ? m_dataSources[index] : nullptr;
}

void CPhotoBrowser::setUiScript(const std::shared_ptr<CScriptModule>& module)
{
    if (!module)
        return;
    m_uiScript = module;
    if (!module->existFunctionWithName(CString("scriptInstalledInBrowser")))
        return;
    std::shared_ptr<CPhotoBrowser> me = self();
    module->callFunctionByName("scriptInstalledInBrowser", &me);
}

void CPhotoBrowser::onStart()
{
    for (const std::shared_ptr<CPB_DataSourceAbstract>& source : m_dataSources)
        if (source)
            source->onStart();
}

void CPhotoBrowser::onStop()
{
    for (const std::shared_ptr<CPB_DataSourceAbstract>& source : m_dataSources)
        if (source)
            source->onStop();
}

void CPhotoBrowser::modelChanged()
{
    const std::shared_ptr<CPB_View> view = m_view.lock();
    const std::shared_ptr<CPB_ControllerAbstract> controller = view ? view->controller() : nullptr;
    const bool atSources = !controller || controller == m_sourcesController;
    const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = controller ? controller->renderer() : nullptr;
    const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
    if (const std::shared_ptr<CLabel> title = m_labelFolderName.lock())
        title->setTextForState(atSources ? CString("Sources") : (model ? model->name() : CString()), stNormal);
    for (const auto* button : {&m_buttonDataSources, &m_buttonUp, &m_buttonStartSelect})
        enable(*button, !atSources);

    // What the operations see of the grid's model.
    std::shared_ptr<CPB_AlbumOperationsModel> operationsModel;
    if (const auto albums = std::dynamic_pointer_cast<CPBM_DataSource>(model)) {
        operationsModel = std::make_shared<CPB_AlbumOperationsModel>(albums->currentAlbum());
        for (unsigned long ord = 0; ord < albums->numGroups(); ++ord) {
            const unsigned int id = albums->groupIdByOrd(ord);
            if (id != CPBM_DataSource::kFoldersGroup)
                operationsModel->setGroupAlbum(id, albums->albumByGroup(albums->groupById(id)));
        }
    }
    std::lock_guard<std::mutex> guard(m_accessMutex);
    m_gridModel = operationsModel;
}

void CPhotoBrowser::backClicked()
{
    if (m_photoViewShown) {
        showPhotoView(false);
        return;
    }
    if (m_history)
        m_history->back();
}

void CPhotoBrowser::forwardClicked()
{
    if (m_history)
        m_history->forward();
}

void CPhotoBrowser::upClicked()
{
    if (m_photoViewShown)
        showPhotoView(false);
    const std::shared_ptr<CPB_View> view = m_view.lock();
    const std::shared_ptr<CPB_ControllerAbstract> controller = view ? view->controller() : nullptr;
    if (!controller)
        return;
    if (m_history)
        m_history->addBackAction();
    std::shared_ptr<CPB_ControllerAbstract> up = controller->moveUp();
    view->setController(up ? up : m_sourcesController);
}

void CPhotoBrowser::homeClicked()
{
    if (m_photoViewShown)
        showPhotoView(false);
    if (m_history)
        m_history->addBackAction();
    if (const std::shared_ptr<CPB_View> view = m_view.lock())
        view->setController(m_sourcesController);
}

void CPhotoBrowser::closeClicked()
{
    if (m_delegate && !m_delegate->canCloseBrowser())
        return;
    if (m_operations && m_operations->currentOperation())
        return;
    if (m_delegate)
        m_delegate->browserClosing();
    showPhotoView(false);
    m_signalCloseRequested.invoke();
}

void CPhotoBrowser::cancelClicked()
{
    if (const std::shared_ptr<CPB_OperationBase> operation = m_operations ? m_operations->currentOperation() : nullptr)
        operation->stop();
}

void CPhotoBrowser::menuClicked()
{
    const std::shared_ptr<CButton> button = m_buttonMenu.lock();
    if (!m_menu || m_photoViewShown || !m_view.lock() || !button)
        return;
    m_menu->show(button, CPointx<int>(button->width() - 50, button->height() / 2));
}

std::shared_ptr<CPB_Clipboard> CPhotoBrowser::clipboard() const
{
    std::lock_guard<std::mutex> guard(m_accessMutex);
    return m_clipboard;
}

void CPhotoBrowser::setClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    std::lock_guard<std::mutex> guard(m_accessMutex);
    m_clipboard = clipboard;
}

unsigned int CPhotoBrowser::numSelected() const
{
    const std::shared_ptr<CPB_View> view = m_view.lock();
    return view ? static_cast<unsigned int>(view->numSelected()) : 0;
}

std::shared_ptr<CPB_Clipboard> CPhotoBrowser::allSelectedItems() const
{
    const std::shared_ptr<CPB_View> view = m_view.lock();
    return view ? view->allSelectedItems() : nullptr;
}

void CPhotoBrowser::setEnableSelectMode(bool enable)
{
    if (const std::shared_ptr<CPB_View> view = m_view.lock())
        view->setEnableSelectMode(enable);
}

void CPhotoBrowser::clearSelection()
{
    if (const std::shared_ptr<CPB_View> view = m_view.lock())
        view->clearSelection();
}

std::shared_ptr<CPB_OperationsModel> CPhotoBrowser::gridModel() const
{
    std::lock_guard<std::mutex> guard(m_accessMutex);
    return m_gridModel;
}

void CPhotoBrowser::onDraw(CPaintEvent* event)
{
    CWidget::onDraw(event);
    if (event && m_imageCache)
        m_imageCache->onUpdate(event->gc());
    if (m_uiDirty)
        m_uiDirty = false;
}

void CPhotoBrowser::drawThumbnailsWhenDue()
{
    if (!m_thumbnailFrameWaiting)
        return;
    const std::shared_ptr<CPB_View> view = m_view.lock();
    if (!view || !view->isVisible() || !m_imageCache) {
        m_thumbnailFrameWaiting = false;
        return;
    }
    if (m_imageCache->thumbnailFrameDue()) {
        m_thumbnailFrameWaiting = false;
        needRedraw();
        return;
    }
    // Held back: the window's beat stays at its full pace until the frame is due.
    coretickpace::noteHostBusy();
}

void CPhotoBrowser::onUpdate(CUpdateEvent* event)
{
    CWidget::onUpdate(event);
    m_queue.processQueue();
    drawThumbnailsWhenDue();
    if (m_operations)
        m_operations->onUpdate();
    const float elapsed = event ? event->elapsed() : 0.0f;
    const std::shared_ptr<CTickWake> wake = tickWake();
    bool newWake = false;
    {
        std::lock_guard<std::mutex> guard(m_accessMutex);
        newWake = wake != m_tickWake;
        m_tickWake = wake;
    }
    for (std::size_t i = 0; i < m_dataSources.size(); ++i)
        if (const std::shared_ptr<CPB_DataSourceAbstract> source = m_dataSources[i]) {
            if (newWake)
                source->setTickWake(wake);
            source->onUpdate(elapsed);
        }
}

void CPhotoBrowser::onResetAllObjects(CResetEvent* event)
{
    CWidget::onResetAllObjects(event);
    if (m_menu)
        m_menu->onResetAllObjects();
    m_uiDirty = true;
}

void CPhotoBrowser::onSurfSizeChanged(CSurfSizeChangedEvent* event)
{
    CWidget::onSurfSizeChanged(event);
    if (!event)
        return;
    setGeometry(CGuiRect(0, 0, event->width(), event->height(), screenDensity()));
    m_uiDirty = true;
}

void CPhotoBrowser::onSizeChanged(CGuiEvent* event)
{
    if (!event)
        return;
    CWidget::onSizeChanged(event);
    const int w = int(size().unitsWidth());
    const int h = int(size().unitsHeight());
    const int left = (w - kRingSide) / 2;
    const int top = (h - kRingSide) / 2;
    if (const std::shared_ptr<CProgressRound> ring = m_progressRound.lock())
        ring->setGeometry(CGuiRect::fromUnits(float(left), float(top), float(left + kRingSide),
                                              float(top + kRingSide), screenDensity()));
    if (const std::shared_ptr<CWidget> blocker = m_inputBlocker.lock())
        blocker->setGeometry(CGuiRect(size()));
    m_uiDirty = true;
}

void CPhotoBrowser::onScreenDensityChanged(CScreenDensityChangedEvent* event)
{
    CWidget::onScreenDensityChanged(event);
    if (event && m_menu)
        m_menu->onScreenDensityChanged(event->densityFactor());
    m_uiDirty = true;
}
