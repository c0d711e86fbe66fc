// Where the shell calls the pieces built beside it. Those not built yet keep a stand-in body
// that keeps the shell whole (and says, where it matters, that the piece is missing).
#include "qt/shellhooks.h"

#include "controllers/remote/ccnttimelapse.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "core/logger.h"
#include "qt/caboutdlg.h"
#include "qt/cliveview.h"
#include "qt/cmacpowermanagment.h"
#include "qt/cphotobrowserwindow.h"
#include "qt/cqtprogressdialog.h"
#include "qt/cserverlistwindow.h"
#include "qt/language.h"
#include "qt/preferences/cpreferences.h"
#include "qt/qtsingleapplication.h"
#include "qt/updater/updatecoordinator.h"

#include <QApplication>

namespace shellhooks {

std::unique_ptr<QApplication> createApplication(int& argc, char** argv)
{
    return std::make_unique<QtSingleApplication>(argc, argv, true);
}

Handover wakeRunningInstance(QApplication& app, const QString& message, int timeoutMs)
{
    auto* single = qobject_cast<QtSingleApplication*>(&app);
    if (!single || !single->sendMessage(message, timeoutMs))
        return Handover::None;
    return single->messageDeclined() ? Handover::Declined : Handover::TookOver;
}

void setWakeUpAcceptor(QApplication& app, std::function<bool(const QString&)> accepts)
{
    if (auto* single = qobject_cast<QtSingleApplication*>(&app))
        single->setMessageAcceptor(std::move(accepts));
}

void setActivationWindow(QApplication& app, QWidget* window)
{
    if (auto* single = qobject_cast<QtSingleApplication*>(&app))
        single->setActivationWindow(window, window != nullptr);
}

void setSingleApplicationModeEnabled(QApplication& app, bool enabled)
{
    if (auto* single = qobject_cast<QtSingleApplication*>(&app))
        single->setSingleApplicationModeEnabled(enabled);
}

QWidget* createLiveViewHost(QWidget* parent)
{
    auto* host = new CLiveView(parent);
    host->setObjectName(QStringLiteral("m_liveView"));
    host->setMinimumSize(320, 240);
    return host;
}

void bindLiveViewHost(QWidget* host, const std::shared_ptr<CControllersRemote>& controllers)
{
    if (auto* liveView = dynamic_cast<CLiveView*>(host))
        liveView->setControllers(controllers);
}

void updateLiveViewHost(QWidget* host)
{
    if (auto* liveView = dynamic_cast<CLiveView*>(host))
        liveView->onUpdate();
}

void showPhotoBrowserWindow(QWidget* parent)
{
    CPhotoBrowserDlg::showFor(parent);
}

namespace {

// Sleep is held off through logind while a run goes on.
class LogindSleep : public SleepControl
{
public:
    void setEnableSleep(bool enable) override { m_power.setEnableSleep(enable); }

private:
    CMacPowerManagment m_power;
};

} // namespace

std::unique_ptr<SleepControl> createSleepControl()
{
    return std::make_unique<LogindSleep>();
}

QDialog* createBusyDialog(QWidget* parent)
{
    auto* dialog = new CQtProgressDialog(parent);
    dialog->setObjectName(QStringLiteral("busyDialog"));
    dialog->hide();
    return dialog;
}

void setBusyDialogText(QDialog* dialog, const QString& text)
{
    if (auto* busy = qobject_cast<CQtProgressDialog*>(dialog)) {
        busy->setLabelText(text);
        busy->setFixedSize(busy->sizeHint());
    }
}

void runAboutBox(QWidget* parent)
{
    CAboutDlg::showAbout(parent);
}

void runServersWindow(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)
{
    CServerListWindow::showServers(parent, controllers);
}

QString helpFileForCurrentLanguage()
{
    return helpFileForCurrentLang();
}

void runPreferences(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers, int tab)
{
    CPreferences preferences(controllers, parent);
    if (tab >= 0)
        preferences.switchToTab(CPreferences::Tab(tab));
    preferences.exec();
}

void checkForUpdates(QWidget* window)
{
    if (UpdateCoordinator* updates = UpdateCoordinator::forWindow(window))
        updates->checkForUpdates();
}

void updateCheckRequested(QWidget* window)
{
    if (UpdateCoordinator* updates = UpdateCoordinator::forWindow(window))
        updates->updateCheckRequested();
}

bool setMotionDetection(const std::shared_ptr<CController>&, bool)
{
    return false;
}

bool resendEventTriggerControls(const std::shared_ptr<CController>&)
{
    return false;
}

bool showLiveViewBalloon(const std::shared_ptr<CController>& liveView, const ZQImageFile& image)
{
    // The balloon over the live view: where the window tells what just happened (a picture
    // that could not be saved, say).
    const auto controller = std::dynamic_pointer_cast<CCntLiveView>(liveView);
    if (!controller)
        return false;
    controller->showBalloon(image);
    return true;
}

bool hideLiveViewBalloon(const std::shared_ptr<CController>& liveView)
{
    const auto controller = std::dynamic_pointer_cast<CCntLiveView>(liveView);
    if (!controller)
        return false;
    controller->hideBalloon();
    return true;
}

bool connectFocusBracketingRequests(const std::shared_ptr<CController>&, CSlotHolder&, const std::function<void()>&,
                                    const std::function<void()>&)
{
    return false;
}

bool prepareTimeLapse(const std::shared_ptr<CController>& timeLapse)
{
    // The controller publishes everything the window shows before it runs.
    const auto controller = std::dynamic_pointer_cast<CCntTimeLapse>(timeLapse);
    if (!controller)
        return false;
    controller->onShow();
    return true;
}

} // namespace shellhooks
