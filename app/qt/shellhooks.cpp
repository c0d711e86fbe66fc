// Stand-ins for the pieces the shell calls but that are built beside it. Each body keeps
// the shell whole (and says, where it matters, that the piece is missing) until the real
// piece replaces it.
#include "qt/shellhooks.h"

#include "core/logger.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>

namespace shellhooks {

std::unique_ptr<QApplication> createApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

bool wakeRunningInstance(QApplication&, const QString&, int)
{
    return false;
}

void setActivationWindow(QApplication&, QWidget*)
{
}

void setSingleApplicationModeEnabled(QApplication&, bool)
{
}

QWidget* createLiveViewHost(QWidget* parent)
{
    auto* host = new QWidget(parent);
    host->setObjectName(QStringLiteral("m_liveView"));
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    host->setPalette(palette);
    host->setMinimumSize(320, 240);
    return host;
}

void bindLiveViewHost(QWidget*, const std::shared_ptr<CControllersRemote>&)
{
}

void updateLiveViewHost(QWidget*)
{
}

namespace {

class RememberedSleep : public SleepControl
{
public:
    void setEnableSleep(bool enable) override { m_enabled = enable; }

private:
    bool m_enabled = true;
};

} // namespace

std::unique_ptr<SleepControl> createSleepControl()
{
    return std::make_unique<RememberedSleep>();
}

QDialog* createBusyDialog(QWidget* parent)
{
    auto* dialog = new QProgressDialog(parent);
    dialog->setObjectName(QStringLiteral("busyDialog"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 0);
    // A progress dialog shows itself after a while unless told otherwise: only show() does.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->reset();
    dialog->hide();
    return dialog;
}

void setBusyDialogText(QDialog* dialog, const QString& text)
{
    if (auto* progress = qobject_cast<QProgressDialog*>(dialog))
        progress->setLabelText(text);
}

void runAboutBox(QWidget* parent)
{
    QMessageBox::about(parent, QObject::tr("ALS_ABOUT_PROGRAM"), QStringLiteral("Quorvan Remote"));
}

void runServersWindow(QWidget*, const std::shared_ptr<CControllersRemote>&)
{
    Logger() << "The network cameras window is not part of this build";
}

QString helpFileForCurrentLanguage()
{
    return QString();
}

void runPreferences(QWidget*, const std::shared_ptr<CControllersRemote>&, int)
{
    Logger() << "The preferences dialog is not part of this build";
}

void checkForUpdates(QWidget*)
{
}

void updateCheckRequested(QWidget*)
{
    Logger() << "Update checks are not part of this build";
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
