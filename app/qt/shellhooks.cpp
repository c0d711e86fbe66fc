// Where the shell calls the pieces built beside it. Those not built yet keep a stand-in body
// that keeps the shell whole (and says, where it matters, that the piece is missing).
#include "qt/shellhooks.h"

#include "core/logger.h"
#include "qt/caboutdlg.h"
#include "qt/cliveview.h"
#include "qt/cmacpowermanagment.h"
#include "qt/cqtprogressdialog.h"
#include "qt/cserverlistwindow.h"
#include "qt/language.h"
#include "qt/qtsingleapplication.h"
#include "qt/updater/updatecoordinator.h"

#include <QApplication>

namespace shellhooks {

std::unique_ptr<QApplication> createApplication(int& argc, char** argv)
{
    return std::make_unique<QtSingleApplication>(argc, argv, true);
}

bool wakeRunningInstance(QApplication& app, const QString& message, int timeoutMs)
{
    auto* single = qobject_cast<QtSingleApplication*>(&app);
    return single && single->sendMessage(message, timeoutMs);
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
    // The live-view host (CLiveView) is built and tested on its own; in the main window a
    // plain dark area stands in for it until it ends cleanly with the program.
    auto* host = new QWidget(parent);
    host->setObjectName(QStringLiteral("m_liveView"));
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    host->setPalette(palette);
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

void runPreferences(QWidget*, const std::shared_ptr<CControllersRemote>&, int)
{
    Logger() << "The preferences dialog is not part of this build";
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

bool showLiveViewBalloon(const std::shared_ptr<CController>&, const ZQImageFile&)
{
    return false;
}

bool hideLiveViewBalloon(const std::shared_ptr<CController>&)
{
    return false;
}

bool connectFocusBracketingRequests(const std::shared_ptr<CController>&, CSlotHolder&, const std::function<void()>&,
                                    const std::function<void()>&)
{
    return false;
}

bool prepareTimeLapse(const std::shared_ptr<CController>&)
{
    return false;
}

} // namespace shellhooks
