#pragma once
// The update dialog: the changelog of the newer releases, the download's progress and
// speed, and the prompt to install the package once it has arrived and its signature
// checked. It listens to the update manager for both the check and the download.

#include "qt/updater/updatemanager.h"

#include <QDialog>
#include <QElapsedTimer>

class QEvent;
class Ui_checkForUpdatesDialog;

class CheckForUpdatesDialog : public QDialog, public UpdateAvailableListener, public UpdateDownloadListener
{
    Q_OBJECT
public:
    CheckForUpdatesDialog(UpdateManager* manager, QWidget* parent);
    ~CheckForUpdatesDialog() override;

    void updateAvailable(const QString& url, const QString& hash,
                         const QList<QPair<QString, QStringList>>& releases) override;
    void downloadProgress(qint64 received, qint64 total) override;
    void downloadFinished(const QString& path) override;

    // The speed text the downloading label shows after its text, for bytes per second.
    static QString speedText(double bytesPerSecond);

    const QString& updateUrl() const { return m_updateUrl; }
    const QString& updatePath() const { return m_updatePath; }
    Ui_checkForUpdatesDialog* form() const { return ui; }

signals:
    void updateRequested(const QString& path);
    void versionIsUpToDate();

public slots:
    void onDownload();
    void onUpdate();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitHeightToWidth();

    Ui_checkForUpdatesDialog* ui;
    UpdateManager* m_manager;
    QElapsedTimer m_downloadTime;
    QString m_updateUrl;
    QString m_updateHash;
    QString m_updatePath;
    bool m_failed = false;
};
