// The main window as a view of the root controller set: the binding, the control states
// that enable, check and relabel the actions, and the controllers' requests for progress,
// busy indicators, balloons, dialogs, text input, previews and the finished-stack prompt.
#include "qt/cmainwindow.h"
#include "qt/cphotobrowserwindow.h"

#include "controllers/ccntcore.h"

#include "ui_cmainwindow.h"
#include "qt/ckeptpicturesprompt.h"
#include "utilities/cimagesaver.h"

#include "balloonlabel.h"
#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccntklvfocusbracketing.h"
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "shortcuts/cshortcutcontrol.h"
#include "zqimagefile.h"
#include "zqmessagebox.h"
#include "zqwidgets.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <map>

using zqwidgets::toCString;
using zqwidgets::toQString;

namespace {

const char* const kSource = "qt/cmainwindow";

} // namespace

void CMainWindow::setControllers(const std::shared_ptr<CControllersRemote>& controllers)
{
    m_controllers = controllers;
    if (!controllers) {
        triggerAssertion("controllers", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCntMainWindow> controller = controllers->mainWindow();
    if (!controller) {
        triggerAssertion("controller", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    m_mainWindowController = controller;
    if (const std::shared_ptr<CImageSaver> saver = controllers->imageSaver(); saver && !m_keptPrompt)
        m_keptPrompt = new CKeptPicturesPrompt(saver->keptPictures(), this);

    m_slots += controller->signalControlStateChanged().connect(this, &CMainWindow::controlsStateChanged);
    m_slots += controller->signal_showProgress().connect(this, &CMainWindow::needShowProgress);
    m_slots += controller->signal_setProgressValue().connect(this, &CMainWindow::setProgressValue);
    m_slots += controller->signal_startAmimCogWheel().connect(this, &CMainWindow::needStartAnimCogwheel);
    m_slots += controller->signal_stopAmimCogWheel().connect(this, &CMainWindow::needStopAnimCogwheel);
    m_slots += controller->signal_numShotsChanged().connect(this, &CMainWindow::numShotsChanged);
    m_slots += controller->signal_memoryCardFreeSpaceChanged().connect(this, &CMainWindow::memoryCardFreeSpaceChanged);
    m_slots += controller->signal_showBusyIndicator().connect(this, &CMainWindow::showBusyIndicator);
    m_slots += controller->signal_hideBusyIndicator().connect(this, &CMainWindow::hideBusyIndicator);
    m_slots += controller->signal_showBalloon().connect(this, &CMainWindow::showBalloon);
    m_slots += controller->signal_hideBalloon().connect(this, &CMainWindow::hideBalloon);
    m_slots += controller->signal_showDialog().connect(this, &CMainWindow::showDialog);
    m_slots += controller->signal_showTimeoutMessage().connect(this, &CMainWindow::showTimeoutMessage);
    m_slots += controller->signal_getString().connect(
        [this](CString caption, CString label, CString text, std::function<void(CString, bool)> answer) {
            getInputString(caption, label, text, answer);
        });
    m_slots += controller->signal_stackPathChanged().connect(this, &CMainWindow::pathToStackChanged);
    m_slots += controller->signal_numStackImagesChanged().connect(this, &CMainWindow::numStackPhotosChanged);
    m_slots += controller->signal_previewImage().connect(this, &CMainWindow::previewImage);
    m_slots += controller->signal_previewFinished().connect(this, &CMainWindow::previewEnd);
    m_slots += controller->signal_finishedStackShooting().connect(this, &CMainWindow::finishedStackShooting);
    m_slots += controller->signal_showPhotoBrowserWindow().connect([this] { shellhooks::showPhotoBrowserWindow(this); });

    if (const std::shared_ptr<CCntAdvancedSettings> advanced = controllers->advancedSettings())
        m_slots += advanced->signalControlStateChanged().connect(this, &CMainWindow::advancedSettingsControlsStateChanged);
    if (const std::shared_ptr<CController> triggers = controllers->controller(CControllersRemote::ctEventTriggers)) {
        m_slots += triggers->signalControlStateChanged().connect(this, &CMainWindow::eventsControlsStateChanged);
        shellhooks::resendEventTriggerControls(triggers);
    }
    if (const std::shared_ptr<CController> bracketing = controllers->controller(CControllersRemote::ctFocusBracketing)) {
        shellhooks::connectFocusBracketingRequests(
            bracketing, m_slots, [this] { onBurstBracketingSettings(); }, [this] { onHfCalc(); });
    }

    controlsStateChanged();
    controller->checkNumShots();

    if (m_liveView)
        shellhooks::bindLiveViewHost(m_liveView, controllers);
    initTools();
    m_shortcuts->installControls();
    retranslateStrings();

    if (const std::shared_ptr<CCntAdvancedSettings> advanced = controllers->advancedSettings())
        advanced->updateUI();
    if (const std::shared_ptr<CCntKlvFocusBracketing> klv = controllers->klv()) {
        m_slots += klv->signalControlStateChanged().connect(this, &CMainWindow::klvControlsStateChanged);
        klv->updateUi();
    }
}

void CMainWindow::controlsStateChanged()
{
    const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock();
    if (!controller || !ui)
        return;
    const auto state = [&](CCntMainWindow::ControlType id) -> const CController::ControlState& {
        return controller->controlState(id);
    };
    ui->m_actLiveView->setChecked(state(CCntMainWindow::ctLiveView).pushed);
    ui->m_actLiveView->setEnabled(state(CCntMainWindow::ctLiveView).enabled);
    ui->m_actFastPreview->setEnabled(state(CCntMainWindow::ctFastPreview).enabled);
    ui->m_actPreview->setEnabled(state(CCntMainWindow::ctPreview).enabled);
    for (QAction* action : {ui->m_actAutoFocus, ui->m_actAfAndShoot}) {
        action->setEnabled(state(CCntMainWindow::ctAutofocus).enabled);
        action->setChecked(state(CCntMainWindow::ctAutofocus).pushed);
    }
    ui->m_actTakeShot->setEnabled(state(CCntMainWindow::ctTakeShot).enabled);
    ui->m_actStartShooting->setEnabled(state(CCntMainWindow::ctTakeStack).enabled);
    ui->m_actStopShooting->setEnabled(state(CCntMainWindow::ctStop).enabled);
    ui->m_actTimeLapse->setEnabled(state(CCntMainWindow::ctTimeLapse).enabled);
    const CController::ControlState& video = state(CCntMainWindow::ctVideoRecording);
    ui->m_actToggleVideoRec->setEnabled(video.enabled);
    ui->m_actToggleVideoRec->setText(video.pushed ? tr("CC_StopVideoRec") : tr("CC_StartVideoRec"));
    const CController::ControlState& mlu = state(CCntMainWindow::ctMirrorLockup);
    mluIsOn(mlu.pushed);
    m_mluLabel->setEnabled(mlu.enabled);
}

void CMainWindow::advancedSettingsControlsStateChanged()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CCntAdvancedSettings> advanced = set ? set->advancedSettings() : nullptr;
    if (!advanced || !ui)
        return;
    const CController::ControlState& state = advanced->controlState(CCntAdvancedSettings::ctLvExposureSimulation);
    ui->m_actLvExposureSimulation->setEnabled(state.enabled);
    ui->m_actLvExposureSimulation->setChecked(state.pushed);
}

void CMainWindow::eventsControlsStateChanged()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CController> triggers = set ? set->controller(CControllersRemote::ctEventTriggers) : nullptr;
    if (!triggers) {
        triggerAssertion("cntTriggers.get()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (!ui)
        return;
    const CController::ControlState& state = triggers->controlState(0);
    ui->m_actMotionDetection->setEnabled(state.enabled);
    ui->m_actMotionDetection->setChecked(state.pushed);
}

void CMainWindow::klvControlsStateChanged()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    if (!set) {
        triggerAssertion("controllersRemote",
                         QR_ASSERT_FUNCTION,
                         kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CCntKlvFocusBracketing> klv = set->klv();
    if (!klv || !ui)
        return;
    const CController::ControlState& state = klv->controlState(0);
    ui->actionKolvane_mode->setEnabled(state.enabled);
    ui->actionKolvane_mode->setChecked(state.pushed);
}

void CMainWindow::needShowProgress(bool show)
{
    if (m_progressBar->isVisible() == show)
        return;
    if (show) {
        statusBar()->addWidget(m_progressBar, 0);
        m_progressBar->show();
        m_sleepForbidden = true;
        m_sleepControl->setEnableSleep(false);
    } else {
        statusBar()->removeWidget(m_progressBar);
        m_sleepForbidden = false;
        m_sleepControl->setEnableSleep(true);
    }
}

void CMainWindow::setProgressValue(int value)
{
    m_progressBar->setValue(value);
}

void CMainWindow::needStartAnimCogwheel(int direction)
{
    m_animRunning = true;
    m_animDirection = direction;
    // The animation steps on the tick: at the full pace from now, not after a slow beat.
    m_tickTimer.setInterval(CCntCore::kBeatMs);
}

void CMainWindow::needStopAnimCogwheel()
{
    m_animRunning = false;
}

void CMainWindow::numShotsChanged(CString text)
{
    m_numShotsLabel->setText(toQString(text));
}

void CMainWindow::memoryCardFreeSpaceChanged(int megabytes)
{
    if (megabytes < 0)
        m_cardSpaceLabel->clear();
    else
        m_cardSpaceLabel->setText(QStringLiteral("%1 MB").arg(megabytes));
}

void CMainWindow::showBusyIndicator(CString text)
{
    shellhooks::setBusyDialogText(m_busyDialog, toQString(text));
    m_busyDialog->setFixedSize(m_busyDialog->sizeHint());
    m_busyDialog->show();
}

void CMainWindow::hideBusyIndicator()
{
    m_busyDialog->close();
}

void CMainWindow::showBalloon(CString text, CMessageShower::MessageType)
{
    BalloonLabel label(toQString(text));
    label.resize(label.sizeHint());
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    IMAGEPARAM param;
    param.width = image.width();
    param.height = image.height();
    param.bytesPerLine = image.bytesPerLine();
    param.channels = 4;
    param.bytesPerSample = 1;
    param.data = image.constBits();
    param.mode = 1;
    ZQImageFile balloon;
    if (balloon.create(param) != ZQ_OK) {
        triggerAssertion_x("image.create(param) == ZQ_OK", "Error creating ZQImageFile for balloon",
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    if (set) {
        if (const std::shared_ptr<CController> liveView = set->controller(CControllersRemote::ctLiveView))
            shellhooks::showLiveViewBalloon(liveView, balloon);
    }
    // The photo browser's window covers the live view while it is open.
    auto* browser = findChild<CPhotoBrowserDlg*>(QString(), Qt::FindDirectChildrenOnly);
    if (browser && browser->isVisible())
        browser->showBalloon(image);
}

void CMainWindow::hideBalloon()
{
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    if (set) {
        if (const std::shared_ptr<CController> liveView = set->controller(CControllersRemote::ctLiveView))
            shellhooks::hideLiveViewBalloon(liveView);
    }
}

void CMainWindow::later(const std::function<void()>& call)
{
    QPointer<CMainWindow> self(this);
    QTimer::singleShot(0, this, [self, call] {
        if (self)
            call();
    });
}

void CMainWindow::showDialog(CMessageShower::Dialog dialog)
{
    later([this, dialog] { runShowDialog(dialog); });
}

void CMainWindow::runShowDialog(const CMessageShower::Dialog& dialog)
{
    if (dialog.type == CMessageShower::mtError) {
        if (!dialog.buttons.empty())
            triggerAssertion("dialog.buttons.empty()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        showErrorMessage(dialog.title, dialog.text);
        return;
    }
    if (dialog.type != CMessageShower::mtInfo && dialog.type != CMessageShower::mtWarning) {
        triggerAssertion_x("dialog.type == CMessageShower::mtInfo || dialog.type == CMessageShower::mtWarning",
                           "Unknown message type", QR_ASSERT_FUNCTION, kSource, __LINE__);
    }
    const QString title = dialog.title.isEmpty() ? QCoreApplication::applicationName() : toQString(dialog.title);
    QMessageBox box(dialog.type == CMessageShower::mtInfo ? QMessageBox::Information : QMessageBox::Warning, title,
                    toQString(dialog.text), QMessageBox::NoButton, this);
    // Texts from a camera or a peer are never read as markup.
    box.setTextFormat(Qt::PlainText);
    std::map<QAbstractButton*, std::function<void()>> handlers;
    for (const CMessageShower::DialogButton& button : dialog.buttons) {
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
        if (button.role == CMessageShower::drAccept)
            role = QMessageBox::AcceptRole;
        else if (button.role == CMessageShower::drReject)
            role = QMessageBox::RejectRole;
        handlers[box.addButton(toQString(button.text), role)] = button.action;
    }
    box.exec();
    if (dialog.buttons.empty())
        return;
    const auto it = handlers.find(box.clickedButton());
    if (it == handlers.end()) {
        triggerAssertion("buttonHandlers.count(clickedButton) == 1", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (it->second)
        it->second();
}

void CMainWindow::showTimeoutMessage()
{
    later([this] { runTimeoutMessage(); });
}

void CMainWindow::runTimeoutMessage()
{
    QMessageBox box(QMessageBox::Critical, tr("CC_CAMERA_ERROR"),
                    tr("CC_WAIT_IMAGE_FAILED") + QLatin1Char(' ') + tr("CC_REPORT_BUG") + QLatin1Char(' ') +
                        tr("CC_RESTART_CAMERA"),
                    QMessageBox::NoButton, this);
    box.addButton(tr("CC_Continue_Waiting"), QMessageBox::RejectRole);
    QAbstractButton* abort = box.addButton(tr("CC_Abort_Waiting"), QMessageBox::AcceptRole);
    QAbstractButton* report = box.addButton(tr("CC_HELP_BUGREPORT"), QMessageBox::AcceptRole);
    box.exec();
    const std::shared_ptr<CControllersRemote> set = lockedControllers();
    const std::shared_ptr<CCntMain> main = set ? set->mainController() : nullptr;
    if (!main)
        return;
    if (box.clickedButton() == report) {
        bugreport();
        main->stopWaitingForImage(true);
    } else if (box.clickedButton() == abort) {
        main->stopWaitingForImage(true);
    } else {
        main->stopWaitingForImage(false);
    }
}

void CMainWindow::getInputString(const CString& caption, const CString& label, const CString& text,
                                 const std::function<void(CString, bool)>& answer)
{
    later([this, caption, label, text, answer] {
        bool ok = false;
        const QString entered = QInputDialog::getText(this, toQString(caption), toQString(label), QLineEdit::Normal,
                                                      toQString(text), &ok);
        if (answer)
            answer(toCString(entered), !ok);
    });
}

void CMainWindow::pathToStackChanged()
{
    showStackInfo();
}

void CMainWindow::numStackPhotosChanged()
{
    showStackInfo();
}

QString CMainWindow::previewFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/previews");
}

void CMainWindow::previewImage(CByteArray data, CString extension)
{
    if (data.isEmpty())
        return;
    // The extension comes from the camera and decides which program the desktop opens the
    // file with: only the picture and movie types cameras write are let through.
    static const QStringList kCameraTypes = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("hif"), QStringLiteral("dng"), QStringLiteral("nef"), QStringLiteral("nrw"),
        QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"), QStringLiteral("mov"),
        QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mts"), QStringLiteral("m2ts")};
    const QString ext = toQString(extension);
    if (!kCameraTypes.contains(ext, Qt::CaseInsensitive)) {
        Logger() << "Preview image with the extension" << ext << "dropped: not a camera picture or movie type";
        return;
    }
    const QString folder = previewFolder();
    if (!QDir().mkpath(folder)) {
        Logger() << "Cannot create the preview folder" << folder;
        return;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (int counter = 0; counter < 1000; ++counter) {
        QFile file(QStringLiteral("%1/preview_%2.%3").arg(folder).arg(counter).arg(ext));
        // A new file every time: an existing name (an earlier preview, or anything else
        // placed there) is never written through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        const qint64 size = static_cast<qint64>(data.getSize());
        const bool written = file.write(static_cast<const char*>(data.getData()), size) == size;
        file.close();
        if (!written) {
            file.remove();
            Logger() << "Cannot write the preview image" << file.fileName();
            return;
        }
        m_previewFileList.append(file.fileName());
        return;
    }
    Logger() << "No free name for a preview image in" << folder;
}

void CMainWindow::previewEnd()
{
    if (m_previewFileList.isEmpty()) {
        triggerAssertion("!m_previewFileList.empty()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_previewFileList.first()));
    m_previewFileList.clear();
}

void CMainWindow::finishedStackShooting()
{
    later([this] { runFinishedStackPrompt(); });
}

void CMainWindow::runFinishedStackPrompt()
{
    const std::shared_ptr<CCntMainWindow> controller = m_mainWindowController.lock();
    if (!controller)
        return;
    const int images = controller->numImagesInTheStackFolder();
    if (images <= 0 || !controller->isPromptToOpenStackInZendrelAllowed())
        return;
    QString text = tr(images == 1 ? "CC_ToZendrel_mes_One" : "CC_ToZendrel_mes");
    text.replace(QLatin1String("%ZENDRELNAME"), QLatin1String("Zendrel"));
    text.replace(QLatin1String("%s"), toQString(controller->pathToStack(true, nullptr)));
    text.replace(QLatin1String("%d"), QString::number(images));
    const auto [button, dontAskAgain] =
        ZQMessageBox::question(text, QDialogButtonBox::Yes | QDialogButtonBox::No, nullptr);
    if (button == QDialogButtonBox::Yes) {
        if (const std::shared_ptr<CCntMainWindow> again = m_mainWindowController.lock())
            again->openZendrel();
    }
    CSettings(false).setValue("General/PromptOpenInZendrel", ZQVariant(!dontAskAgain));
}

void CMainWindow::onBurstBracketingSettings()
{
    if (m_burstStackingSettings)
        m_burstStackingSettings->show();
}

void CMainWindow::onHfCalc()
{
    if (m_hyperfocalCalculator)
        m_hyperfocalCalculator->show();
}
