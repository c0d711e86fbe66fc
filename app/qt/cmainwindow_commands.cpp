// The main window's commands: most forward one call to the main-window controller, which
// decides whether the camera may act; the rest open dialogs, pages and folders and keep the
// title, the stack label and the mirror-lock-up indicator current.
#include "qt/cmainwindow.h"

#include "ui_cmainwindow.h"

#include "bugreporttool/bugreportwidget.h"
#include "clinklabel.h"
#include "controllers/ccntcore.h"
#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "qt/ctoolpanels.h"
#include "zqwidgets.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

using zqwidgets::toCString;
using zqwidgets::toQString;

namespace {

const char* const kSource = "qt/cmainwindow";

} // namespace

// One controller call on the locked main-window controller; nothing when it is gone.
#define QR_WITH_CONTROLLER(call)                                                                                       \
    do {                                                                                                               \
        if (const std::shared_ptr<CCntMainWindow> controller_ = m_mainWindowController.lock())                        \
            controller_->call;                                                                                         \
    } while (0)

void CMainWindow::onLiveView() { QR_WITH_CONTROLLER(toggleLiveViewState()); }
void CMainWindow::onPreviewImage() { QR_WITH_CONTROLLER(takePreview()); }
void CMainWindow::onPreviewFast() { QR_WITH_CONTROLLER(takeFastPreview()); }
void CMainWindow::onAutoFocus() { QR_WITH_CONTROLLER(performAutofocus()); }
void CMainWindow::onAfAndShoot() { QR_WITH_CONTROLLER(performAutofocusAndShoot()); }
void CMainWindow::newStack() { QR_WITH_CONTROLLER(newStack()); }
void CMainWindow::takeShot() { QR_WITH_CONTROLLER(takeShot()); }
void CMainWindow::takeStack() { QR_WITH_CONTROLLER(takeStack()); }
void CMainWindow::toggleVideoRecording() { QR_WITH_CONTROLLER(toggleVideoRec()); }
void CMainWindow::showPhotoBrowser() { QR_WITH_CONTROLLER(showPhotoBrowser()); }

void CMainWindow::onZendrel()
{
    Logger() << "Zendrel button pressed";
    QR_WITH_CONTROLLER(openZendrel());
}

void CMainWindow::pauseShooting()
{
    Logger() << QR_LOG_FUNCTION;
    QR_WITH_CONTROLLER(pauseShooting());
}

void CMainWindow::resumeShooting()
{
    Logger() << QR_LOG_FUNCTION;
    QR_WITH_CONTROLLER(resumeShooting());
}

void CMainWindow::stopShooting()
{
    Logger() << QR_LOG_FUNCTION;
    if (const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock()) {
        controller->resumeShooting();
        controller->stopShooting();
    }
}

#undef QR_WITH_CONTROLLER

void CMainWindow::stopShootingButtonPressed()
{
    pauseShooting();
    if (!m_stopPrompt) {
        m_stopPrompt = new QMessageBox(QMessageBox::NoIcon, tr("CC_StopStack_Caption"), tr("CC_Stop_Shooting_Prompt"),
                                       QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        m_stopPrompt->setObjectName(QStringLiteral("stopPrompt"));
        QPushButton* stop = m_stopPrompt->addButton(tr("CC_StopStack_Caption"), QMessageBox::AcceptRole);
        connect(stop, &QPushButton::clicked, this, &CMainWindow::stopShooting);
        QPushButton* resume = m_stopPrompt->addButton(tr("cap_to_continue"), QMessageBox::RejectRole);
        connect(resume, &QPushButton::clicked, this, &CMainWindow::resumeShooting);
    }
    m_stopPrompt->show();
}

void CMainWindow::updateTitle()
{
    setWindowTitle(QStringLiteral("Quorvan Remote (ver. ") + toQString(CCntCore::versionString()) + QStringLiteral(")"));
}

void CMainWindow::showStackInfo()
{
    const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock();
    if (!controller || !m_stackLabel)
        return;
    CString name;
    const QString path = toQString(controller->pathToStack(true, &name));
    m_stackLabel->setFolder(toQString(name), path);
    m_stackLabel->setNumImages(controller->numImagesInTheStackFolder());
    m_stackLabel->setToolTip(zqwidgets::toolipForLongText(tr("CC_NameStack_ToolTip") + QLatin1Char(' ') + path));
}

void CMainWindow::mluIsOn(bool on)
{
    m_mluLabel->setText(QStringLiteral("<span>MLU</span>: ") + (on ? tr("ALS_ON") : tr("ALS_OFF")));
}

void CMainWindow::showErrorMessage(CString title, CString text)
{
    QMessageBox box(QMessageBox::Critical, toQString(title), toQString(text), QMessageBox::NoButton, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    box.addButton(tr("CC_Dont_Send_Bugreport"), QMessageBox::RejectRole);
    QPushButton* report = box.addButton(tr("CC_HELP_BUGREPORT"), QMessageBox::AcceptRole);
    box.exec();
    if (box.clickedButton() == report)
        bugreport();
}

void CMainWindow::openStack()
{
    Logger() << "Stack path label pressed - opening stack";
    const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock();
    if (!controller)
        return;
    const QString path = toQString(controller->pathToStack(true, nullptr));
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path))
        QDir().mkpath(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CMainWindow::onHelp()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(shellhooks::helpFileForCurrentLanguage()));
}

void CMainWindow::onHelpQuorvan()
{
    QDesktopServices::openUrl(QUrl(tr("ALS_URL_QUORVAN"), QUrl::TolerantMode));
}

void CMainWindow::onHelpForum()
{
    QDesktopServices::openUrl(QUrl(tr("ALS_URL_FORUM"), QUrl::TolerantMode));
}

void CMainWindow::onHelpHome()
{
    QDesktopServices::openUrl(QUrl(tr("CC_Quorvan_Remote_Link"), QUrl::TolerantMode));
}

void CMainWindow::onTimeLapse()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CController> timeLapse = set ? set->controller(CControllersRemote::ctTimeLapse) : nullptr;
    if (!timeLapse)
        return;
    shellhooks::prepareTimeLapse(timeLapse);
    if (auto* dialog = qobject_cast<QDialog*>(m_timeLapseDialog.data()))
        dialog->exec();
}

void CMainWindow::onPreferences()
{
    Logger() << "Preferences window opened";
    shellhooks::runPreferences(this, lockedControllers(), -1);
}

void CMainWindow::openImageSavingSettings()
{
    Logger() << QR_LOG_FUNCTION;
    shellhooks::runPreferences(this, lockedControllers(), 3);
}

void CMainWindow::showNetworkCamerasWindow()
{
    shellhooks::runServersWindow(this, lockedControllers());
}

void CMainWindow::onHelpAbout()
{
    shellhooks::runAboutBox(this);
}

void CMainWindow::bugreport()
{
    qDebug() << Q_FUNC_INFO << ": invoked upon the user request";
    BugreportWidget form(this, false);
    form.setUsePrevLog(false);
    form.exec();
}

void CMainWindow::suggestFeature()
{
    qDebug() << Q_FUNC_INFO << ": invoked upon user request";
    BugreportWidget form(this, true);
    form.exec();
}

void CMainWindow::showOverlaySettings()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    if (!set)
        return;
    auto* dock = new QDockWidget(this);
    QWidget* panel = toolpanels::createDialog(toolpanels::dtOverlaySettings, dock, set);
    dock->setWidget(panel);
    dock->setWindowTitle(panel->windowTitle());
    dock->setAttribute(Qt::WA_DeleteOnClose);
    dock->setFloating(true);
    dock->show();
}

void CMainWindow::enableLvExposureSimulation(bool on)
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CCntAdvancedSettings> advanced = set ? set->advancedSettings() : nullptr;
    if (!advanced)
        return;
    // The check mark follows the camera's real state when the controller reports it.
    ui->m_actLvExposureSimulation->setChecked(false);
    advanced->enableExposureSimulation(on);
}

void CMainWindow::motionDetectionEnabled(bool on)
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CController> triggers = set ? set->controller(CControllersRemote::ctEventTriggers) : nullptr;
    if (!triggers) {
        triggerAssertion("cntEvents.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    shellhooks::setMotionDetection(triggers, on);
}

void CMainWindow::toggleToolBar()
{
    ui->m_toolBar->setVisible(ui->m_actToolBar->isChecked());
}
