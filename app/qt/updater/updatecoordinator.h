#pragma once
// The main window's side of updates: starts the automatic and the requested checks, owns
// the update manager and its dialog, tells the user when the version is up to date or why
// a requested check could not be made, and
// installs a downloaded (and signature-checked) package with the installer script beside
// the program. Where no installer exists, it opens the download page and says so.

#include "qt/updater/updatemanager.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class CheckForUpdatesDialog;
class QProcess;
class QTimer;
class QWidget;

class UpdateCoordinator : public QObject
{
    Q_OBJECT
public:
    // The changelog address, the key packages are signed with and the download page, each
    // a setting with this built-in default.
    static const char kDefaultChangelogUrl[];
    static const char kDefaultDownloadPage[];
    // What the installer is told to install.
    static const char kInstallerWord[];
    // An installer that runs longer than this is stopped and counts as failed.
    static constexpr int kInstallTimeoutMs = 10 * 60 * 1000;

    explicit UpdateCoordinator(QWidget* window);
    ~UpdateCoordinator() override;

    // The coordinator of the window, made on first use as the window's child.
    static UpdateCoordinator* forWindow(QWidget* window);

    void checkForUpdates();
    void updateCheckRequested();
    void onNoUpdatesFound();
    void onCheckFailed(UpdateManager::CheckFailure failure, const QString& detail);
    void onUpdateRequested(const QString& path);

    UpdateManager& manager() { return m_manager; }
    CheckForUpdatesDialog* dialog() const { return m_dialog.get(); }
    bool isInstalling() const;
    // The installer script; by default "update_from_dmg.sh" in "../Resources" beside the program.
    QString installerScript() const;
    void setInstallerScript(const QString& path) { m_installerScript = path; }
    QString installTarget() const;

signals:
    // The installation ended: true when the installer reported success.
    void installFinished(bool succeeded);

private:
    void installerEnded(bool succeeded, int status);
    void openWebPage(const QString& address);

    QPointer<QWidget> m_window;
    UpdateManager m_manager;
    std::unique_ptr<CheckForUpdatesDialog> m_dialog;
    QString m_installerScript;
    QProcess* m_installer = nullptr;
    QTimer* m_installTimeout = nullptr;
    // The user asked for the check under way: its failure is shown, an automatic one's only
    // logged.
    bool m_checkRequested = false;
};
