#include "qt/updater/updatecoordinator.h"

#include "controllers/ccntcore.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "qt/cmainwindow.h"
#include "qt/updater/checkforupdatesdialog.h"
#include "zqwidgets.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <vector>

namespace {

const char kContext[] = "checkForUpdatesDialog";

QString settingText(const char* key, const char* defaultValue)
{
    return zqwidgets::toQString(CSettings(false).value(key, ZQVariant(defaultValue)).toString());
}

} // namespace

const char UpdateCoordinator::kDefaultChangelogUrl[] = "https://www.quorvan.com/update/changelog.php";
const char UpdateCoordinator::kDefaultDownloadPage[] = "https://www.quorvan.com/download/";
const char UpdateCoordinator::kInstallerWord[] = "QuorvanRemoteUpdate";

UpdateCoordinator::UpdateCoordinator(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_dialog(std::make_unique<CheckForUpdatesDialog>(&m_manager, nullptr))
{
    setObjectName(QStringLiteral("updateCoordinator"));
    connect(m_dialog.get(), &CheckForUpdatesDialog::updateRequested, this, &UpdateCoordinator::onUpdateRequested);
    connect(&m_manager, &UpdateManager::checkFailed, this, &UpdateCoordinator::onCheckFailed);
}

UpdateCoordinator::~UpdateCoordinator()
{
    if (m_installer) {
        m_installer->disconnect(this);
        m_installer->kill();
        m_installer->waitForFinished(5000);
    }
    m_dialog.reset();
}

UpdateCoordinator* UpdateCoordinator::forWindow(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* existing = window->findChild<UpdateCoordinator*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new UpdateCoordinator(window);
}

void UpdateCoordinator::checkForUpdates()
{
    const std::vector<int> version = CCntCore::version();
    unsigned char bytes[3] = {};
    for (size_t i = 0; i < 3 && i < version.size(); ++i)
        bytes[i] = static_cast<unsigned char>(version[i]);
    m_manager.checkForUpdates(m_dialog.get(), settingText("Preferences/Internal/UpdateUrl", kDefaultChangelogUrl), bytes);
}

void UpdateCoordinator::updateCheckRequested()
{
    connect(m_dialog.get(), &CheckForUpdatesDialog::versionIsUpToDate, this, &UpdateCoordinator::onNoUpdatesFound,
            Qt::UniqueConnection);
    m_checkRequested = true;
    checkForUpdates();
}

void UpdateCoordinator::onNoUpdatesFound()
{
    m_checkRequested = false;
    disconnect(m_dialog.get(), &CheckForUpdatesDialog::versionIsUpToDate, this, &UpdateCoordinator::onNoUpdatesFound);
    // Shown from the event loop, not from inside the network reply that brought the answer.
    QTimer::singleShot(0, this, [this] {
        QMessageBox box(QMessageBox::Information, zqwidgets::tr(kContext, "CheckForUpdates.Checking_for_updates"),
                        zqwidgets::tr(kContext, "CheckForUpdates.Your_version_is_up_to_date"), QMessageBox::Ok,
                        m_window, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

void UpdateCoordinator::onCheckFailed(UpdateManager::CheckFailure failure, const QString& detail)
{
    if (!m_checkRequested)
        return;
    m_checkRequested = false;
    disconnect(m_dialog.get(), &CheckForUpdatesDialog::versionIsUpToDate, this, &UpdateCoordinator::onNoUpdatesFound);
    using Failure = UpdateManager::CheckFailure;
    struct Reason
    {
        Failure failure;
        const char* key;
    };
    static const Reason reasons[] = {
        {Failure::NotSecure, "CC_Update_Check_Failed_Not_Secure"},
        {Failure::NoConnection, "CC_Update_Check_Failed_No_Connection"},
        {Failure::NoAnswer, "CC_Update_Check_Failed_No_Answer"},
        {Failure::SecureConnection, "CC_Update_Check_Failed_Secure_Connection"},
        {Failure::ServerError, "CC_Update_Check_Failed_Server_Error"},
        {Failure::UnreadableAnswer, "CC_Update_Check_Failed_Unreadable_Answer"},
    };
    QString why;
    for (const Reason& reason : reasons)
        if (reason.failure == failure)
            why = zqwidgets::tr(kContext, reason.key);
    // The detail (a host, an address, a status) comes from the settings or the server: it
    // fills the text once, as plain text.
    why.replace(QLatin1String("%1"), detail);
    const QString text = zqwidgets::tr(kContext, "CC_Update_Check_Failed") + QLatin1Char('\n') + why;
    QTimer::singleShot(0, this, [this, text] {
        QMessageBox box(QMessageBox::Warning, zqwidgets::tr(kContext, "CheckForUpdates.Checking_for_updates"), text,
                        QMessageBox::Ok, m_window, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

QString UpdateCoordinator::installerScript() const
{
    if (!m_installerScript.isEmpty())
        return m_installerScript;
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources"))
        .absoluteFilePath(QStringLiteral("update_from_dmg.sh"));
}

QString UpdateCoordinator::installTarget() const
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../")).absolutePath();
}

bool UpdateCoordinator::isInstalling() const
{
    return m_installer != nullptr;
}

void UpdateCoordinator::onUpdateRequested(const QString& path)
{
    Logger() << QR_LOG_FUNCTION << zqwidgets::toCString(path);
    if (m_installer || path.isEmpty())
        return;
    const QString script = installerScript();
    const QFileInfo scriptInfo(script);
    if (!scriptInfo.isFile() || !scriptInfo.isExecutable()) {
        // This build has no installer beside it: the user installs the package by hand.
        Logger() << QR_LOG_FUNCTION << "no installer at" << zqwidgets::toCString(script)
                 << "; opening the download page instead";
        QMessageBox box(QMessageBox::Information, QStringLiteral("Quorvan Remote"),
                        zqwidgets::tr(kContext, "CC_Update_Install_Not_Possible"), QMessageBox::Ok, m_window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        openWebPage(settingText("Preferences/Internal/UpdateDownloadPage", kDefaultDownloadPage));
        emit installFinished(false);
        return;
    }
    const QString target = installTarget();
    Logger() << QR_LOG_FUNCTION << "targetPath:" << zqwidgets::toCString(target);
    // An argument list, never a shell: paths with blanks stay single arguments.
    m_installer = new QProcess(this);
    m_installer->setProgram(script);
    m_installer->setArguments({path, QString::fromLatin1(kInstallerWord), target});
    m_installer->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m_installer, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this](int code, QProcess::ExitStatus status) {
        installerEnded(status == QProcess::NormalExit && code == 0, status == QProcess::NormalExit ? code : -1);
    });
    connect(m_installer, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            installerEnded(false, -1);
    });
    m_installTimeout = new QTimer(this);
    m_installTimeout->setSingleShot(true);
    connect(m_installTimeout, &QTimer::timeout, this, [this] {
        Logger() << QR_LOG_FUNCTION << "the installer did not finish in time";
        if (m_installer)
            m_installer->kill();
    });
    Logger() << QR_LOG_FUNCTION << "Waiting for the process to finish...";
    m_installTimeout->start(kInstallTimeoutMs);
    m_installer->start();
}

void UpdateCoordinator::installerEnded(bool succeeded, int status)
{
    if (!m_installer)
        return;
    m_installer->disconnect(this);
    m_installer->deleteLater();
    m_installer = nullptr;
    delete m_installTimeout;
    m_installTimeout = nullptr;
    Logger() << QR_LOG_FUNCTION << "Process finished.";
    if (succeeded) {
        Logger() << QR_LOG_FUNCTION << "Update succeeded, exiting.";
        CMainWindow::m_bApplicationRestartRequested = true;
        emit installFinished(true);
        if (m_window)
            m_window->close();
        return;
    }
    Logger() << QR_LOG_FUNCTION << "Update failed, shell exit status:" << status;
    emit installFinished(false);
    const QMessageBox::StandardButton answer =
        QMessageBox::question(m_window, QStringLiteral("Quorvan Remote"), zqwidgets::tr(kContext, "CC_Update_Failure_Question"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes && m_dialog)
        openWebPage(m_dialog->updateUrl());
}

void UpdateCoordinator::openWebPage(const QString& address)
{
    // Addresses from the settings or a server open in the browser only as web pages.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        Logger() << QR_LOG_FUNCTION << "not a web page:" << zqwidgets::toCString(address);
        return;
    }
    QDesktopServices::openUrl(url);
}
