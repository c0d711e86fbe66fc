#pragma once
// Fetches the maker's changelog, finds the releases newer than this program for this
// platform, downloads the newest package with its detached signature into a private
// temporary folder and hands it on only once the signature checks. Everything runs on the
// GUI thread without blocking it: every request is asynchronous and has a bound.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class CString;
class QFile;
class QNetworkAccessManager;
class QTemporaryDir;

// Told the outcome of a check: a null URL when no newer version was found; otherwise the
// newer releases, newest first, each as a title and its change lines.
class UpdateAvailableListener
{
public:
    virtual void updateAvailable(const QString& url, const QString& hash,
                                 const QList<QPair<QString, QStringList>>& releases) = 0;

protected:
    ~UpdateAvailableListener() = default;
};

// Told the progress and the end of a download; an empty path means that it failed or that
// the package was refused.
class UpdateDownloadListener
{
public:
    virtual void downloadProgress(qint64 received, qint64 total) = 0;
    virtual void downloadFinished(const QString& path) = 0;

protected:
    ~UpdateDownloadListener() = default;
};

class UpdateManager : public QObject
{
    Q_OBJECT
public:
    using Releases = QList<QPair<QString, QStringList>>;

    // The platform name that release entries of the changelog carry for this build.
    static const char kPlatform[];
    // The name of the downloaded package inside its private folder.
    static const char kPackageName[];
    // Bounds on what a server may send.
    static constexpr qint64 kMaxChangelogBytes = 1 << 20;
    static constexpr qint64 kMaxPackageBytes = qint64(2) << 30;
    static constexpr qint64 kMaxSignatureBytes = 4096;

    explicit UpdateManager(QObject* parent = nullptr);
    ~UpdateManager() override;

    // Why a check ended without an answer the listener could be told.
    enum class CheckFailure {
        NotSecure,        // the address is not an https address
        NoConnection,     // the server could not be found or reached
        NoAnswer,         // the server did not answer within the bound
        SecureConnection, // the secure connection could not be made
        ServerError,      // the server answered with an error status
        UnreadableAnswer, // the answer was too large, ill-formed or no changelog
    };
    Q_ENUM(CheckFailure)

    // Starts a check of the changelog at `url` (https only) for a program of version
    // version[0].version[1].version[2]; returns at once. A failed check logs and emits
    // checkFailed; the listener is not told.
    void checkForUpdates(UpdateAvailableListener* listener, const QString& url, const unsigned char* version);
    // Parses a changelog answer and reports it to the check's listener.
    void onCheckRequestFinished(const QByteArray& answer);
    // Starts downloading the package at `url` (https only) and its signature at the same
    // address with ".sig" appended; ignored while a download runs.
    void download(const QString& url, UpdateDownloadListener* listener);
    bool isChecking() const { return m_checkReply != nullptr; }
    bool isDownloading() const { return m_downloading; }
    // Forgets a listener that is going away.
    void forgetListener(const void* listener);

    // The packed version: major * 65536 + minor * 256 + patch.
    static int packVersion(const unsigned char* version);
    // Neither a server's silence nor a trickle holds a request longer than this.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The raw 32-byte key packages must be signed with; by default the one in the settings.
    void setPublicKey(const QByteArray& key) { m_publicKey = key; }
    static QByteArray publicKeyFromSettings();
    static bool isSecureUrl(const QUrl& url);

signals:
    // A check ended without a changelog to report: why, and what the reason names (the
    // server's host, the HTTP status or the refused address).
    void checkFailed(UpdateManager::CheckFailure failure, const QString& detail);

private slots:
    void onCheckReplyFinished();
    void onDownloadReadyRead();
    void onDownloadRequestProgress(qint64 received, qint64 total);
    void onDownloadRequestFinished();
    void onSignatureReplyFinished();

private:
    QNetworkReply* get(const QUrl& url, qint64 limit);
    // Schedules the reply's deletion; true for a complete 200 answer, else logs why not.
    static bool finishedWell(QNetworkReply* reply, const CString& function, const char* what);
    void failCheck(CheckFailure failure, const QString& detail);
    void failDownload(const char* why);
    void finishDownload(const QString& path);

    QNetworkAccessManager* m_network = nullptr;
    UpdateAvailableListener* m_availableListener = nullptr;
    UpdateDownloadListener* m_downloadListener = nullptr;
    int m_currentVersion = 0;
    int m_transferTimeoutMs = 30000;
    QByteArray m_publicKey;
    QPointer<QNetworkReply> m_checkReply;
    QPointer<QNetworkReply> m_downloadReply;
    QPointer<QNetworkReply> m_signatureReply;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QFile> m_package;
    QUrl m_packageUrl;
    qint64 m_received = 0;
    bool m_writeFailed = false;
    quint64 m_generation = 0;
    bool m_downloading = false;
};
