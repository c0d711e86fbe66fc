// The live-view widget as a whole: its registration, its description's children and their
// wiring, the progress of a shooting program with its stop prompt, and the buttons. The
// frames and what is drawn over them are in ccntliveviewwidget_frames.cpp.
#include "controllers/remote/liveview/ccntliveviewwidget.h"

#include "ccamera.h"
#include "common/cguiclassfabric.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveview_p.h"
#include "controllers/remote/liveview/ccntliveviewdrawer.h"
#include "controllers/remote/liveview/chistogramwidget.h"
#include "controllers/remote/liveview/cwidgetballoon.h"
#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "events/cguievent.h"
#include "events/cpaintevent.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "widgets/cprogressdialog.h"

CCntLiveViewWidget::CCntLiveViewWidget() : m_lvDrawer(std::make_shared<CCntLiveViewDrawer>()), m_font("Regular", 14) {}

CCntLiveViewWidget::~CCntLiveViewWidget()
{
    // The decoder thread must not reach a widget on its way out.
    m_newImageSlot.disconnect();
}

void CCntLiveViewWidget::registerInFabric()
{
    CGuiClassFabric::instance()->registerNewWidgetClass("CCntLiveViewWidget", [] {
        auto widget = std::make_shared<CCntLiveViewWidget>();
        widget->init();
        return std::shared_ptr<CWidget>(widget);
    });
    CProgressDialog::registerInFabric();
    CWidgetBalloon::registerInFabric();
}

void CCntLiveViewWidget::init()
{
    CWidget::init();
}

void CCntLiveViewWidget::parseXmlParameters(TiXmlNode* node)
{
    CWidget::parseXmlParameters(node);
    const auto view = std::dynamic_pointer_cast<CImageView>(widgetByName("liveViewImage"));
    m_imageView = view;
    m_progressDialog = std::dynamic_pointer_cast<CProgressDialog>(widgetByName("progressDialog"));
    m_btnBack = std::dynamic_pointer_cast<CButton>(widgetByName("btnBack"));
    m_btnVideoRec = std::dynamic_pointer_cast<CButton>(widgetByName("videoRec"));
    m_balloon = std::dynamic_pointer_cast<CWidgetBalloon>(widgetByName("balloon"));
    m_zoomIndicator = widgetByName("zoomIndicator");

    if (view) {
        view->setGeometry(CGuiRect(size()));
        view->installEventFilter(this, &CCntLiveViewWidget::imageViewEventFilter);
        m_imageViewSlots = CSlotHolder();
        m_imageViewSlots += view->signalPostDraw.connect(
            std::function<void(CImageView*, CPaintEvent*)>([this](CImageView* v, CPaintEvent* e) { imageView_postDraw(v, e); }));
        connectImageViewInput(*view);
    }
    if (const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock()) {
        dialog->setButtonText(CApplication::translate("CC_StopStack_Caption"));
        m_progressCancelSlot = dialog->signal_cancelClicked().connect(std::function<void()>([this] { progressCancelClicked(); }));
    }
    if (const std::shared_ptr<CButton> back = m_btnBack.lock())
        m_btnBackSlot = back->signal_clicked().connect(std::function<void()>([this] { stopReview(); }));
    if (const std::shared_ptr<CButton> videoRec = m_btnVideoRec.lock())
        m_btnVideoRecSlot = videoRec->signal_clicked().connect(std::function<void()>([this] { stopVideoRec(); }));
    if (const std::shared_ptr<CWidget> indicator = m_zoomIndicator.lock())
        indicator->installEventFilter(this, &CCntLiveViewWidget::zoomIndicatorEventFilter);
}

void CCntLiveViewWidget::imageViewEventFilter(std::shared_ptr<CWidget>, CGuiEvent* event)
{
    if (event && event->eventType() == CGuiEvent::Paint)
        imageView_onDraw(static_cast<CPaintEvent*>(event));
}

// ---------------------------------------------------------------------------------------
// The current device through the controller

CCntLiveViewPrivate* CCntLiveViewWidget::controllerPrivate() const
{
    const std::shared_ptr<CCntLiveView> c = m_controller.lock();
    return c ? dynamic_cast<CCntLiveViewPrivate*>(c->privatePart().get()) : nullptr;
}

std::shared_ptr<CProgramRunner> CCntLiveViewWidget::getRunner() const
{
    const CCntLiveViewPrivate* d = controllerPrivate();
    return d ? d->getRunner() : nullptr;
}

std::shared_ptr<CCamera> CCntLiveViewWidget::getCamera() const
{
    const CCntLiveViewPrivate* d = controllerPrivate();
    return d ? d->getCamera() : nullptr;
}

std::shared_ptr<CProgramCreator> CCntLiveViewWidget::getCreator() const
{
    const CCntLiveViewPrivate* d = controllerPrivate();
    return d ? d->getCreator() : nullptr;
}

std::shared_ptr<CSession> CCntLiveViewWidget::getSession() const
{
    const CCntLiveViewPrivate* d = controllerPrivate();
    return d ? d->getSession() : nullptr;
}

std::shared_ptr<CControllersRemote> CCntLiveViewWidget::getControllers() const
{
    const CCntLiveViewPrivate* d = controllerPrivate();
    return d ? std::dynamic_pointer_cast<CControllersRemote>(d->controllers()) : nullptr;
}

std::shared_ptr<CImageView> CCntLiveViewWidget::imageView() const
{
    return m_imageView.lock();
}

std::shared_ptr<CProgressDialog> CCntLiveViewWidget::progressDialog() const
{
    return m_progressDialog.lock();
}

// ---------------------------------------------------------------------------------------
// Progress of a shooting program

void CCntLiveViewWidget::setProgressUI(const std::shared_ptr<CProgressDialog>& dialog)
{
    m_progressDialog = dialog;
}

void CCntLiveViewWidget::showProgress(bool show)
{
    const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock();
    if (!dialog)
        return;
    if (show) {
        // A new run starts with its button usable, whatever the last run's prompt left.
        dialog->setEnableButton(true);
        progressValueChanged(0);
    }
    dialog->setVisible(show);
    needRedraw();
}

void CCntLiveViewWidget::progressValueChanged(int value)
{
    const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock();
    if (!dialog)
        return;
    dialog->setProgressValue(float(value));
    const std::shared_ptr<CControllersRemote> set = getControllers();
    if (const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr)
        dialog->setLabelText(CString("%1/%2")
                                 .arg(CString::fromNumber(window->numPhotosShot()))
                                 .arg(CString::fromNumber(window->numPhotosToShoot())));
}

void CCntLiveViewWidget::progressCancelClicked()
{
    const std::shared_ptr<CProgressDialog> dialog = m_progressDialog.lock();
    if (dialog)
        dialog->setEnableButton(false);
    const std::shared_ptr<CControllersRemote> set = getControllers();
    const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr;
    if (!window)
        return;
    window->pauseShooting();
    // The prompt may outlive the widget: its actions hold the dialog only weakly. The
    // continue button has the reject role, so a prompt closed without a button continues.
    const std::weak_ptr<CProgressDialog> weakDialog = dialog;
    CMessageShower::Dialog prompt;
    prompt.text = CApplication::translate("CC_Stop_Shooting_Prompt");
    prompt.title = CApplication::translate("CC_StopStack_Caption");
    prompt.type = CMessageShower::mtInfo;
    prompt.buttons.emplace_back("CC_StopStack_Caption", CMessageShower::drAccept, [window] { window->stopShooting(); });
    prompt.buttons.emplace_back("cap_to_continue", CMessageShower::drReject, [window, weakDialog] {
        if (const std::shared_ptr<CProgressDialog> d = weakDialog.lock())
            d->setEnableButton(true);
        window->resumeShooting();
    });
    CMessageShower::showDialog(prompt);
}

void CCntLiveViewWidget::stopVideoRec()
{
    const std::shared_ptr<CControllersRemote> set = getControllers();
    if (const std::shared_ptr<CCntMainWindow> window = set ? set->mainWindow() : nullptr)
        window->toggleVideoRec();
}
