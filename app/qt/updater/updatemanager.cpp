#include "qt/updater/updatemanager.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "qt/updater/updatesignature.h"
#include "zqwidgets.h"

#include <QDate>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <climits>
#include <ctime>
#include <unistd.h>

namespace {

const char kSource[] = "qt/updater/updatemanager";

// A version text "a.b.c" of three decimal numbers, packed with each part taken modulo 255;
// -1 for any other text.
int packChangelogVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return -1;
    int packed = 0;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return -1;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok)
            return -1;
        packed = packed * 256 + ((value % 255) & 0xFF);
    }
    return packed;
}

} // namespace

const char UpdateManager::kPlatform[] = "linux";
const char UpdateManager::kPackageName[] = "QuorvanUpdate.dmg";

UpdateManager::UpdateManager(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

UpdateManager::~UpdateManager()
{
    // Replies are children of the access manager and die with it; the listeners are told
    // nothing more.
    m_availableListener = nullptr;
    m_downloadListener = nullptr;
    delete m_network;
    m_network = nullptr;
    m_package.reset();
    m_folder.reset();
}

int UpdateManager::packVersion(const unsigned char* version)
{
    return version ? version[0] * 65536 + version[1] * 256 + version[2] : 0;
}

bool UpdateManager::isSecureUrl(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QByteArray UpdateManager::publicKeyFromSettings()
{
    const CString text = CSettings(false)
                             .value("Preferences/Internal/UpdatePublicKey", ZQVariant(updatesignature::kBuiltInPublicKey))
                             .toString();
    return updatesignature::publicKeyFromText(zqwidgets::toQString(text));
}

void UpdateManager::forgetListener(const void* listener)
{
    if (static_cast<const void*>(m_availableListener) == listener)
        m_availableListener = nullptr;
    if (static_cast<const void*>(m_downloadListener) == listener)
        m_downloadListener = nullptr;
}

QNetworkReply* UpdateManager::get(const QUrl& url, qint64 limit)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_transferTimeoutMs);
    // A redirect may move to another https address, never to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    // An answer larger than its bound is cut off before it fills the memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit)
            reply->abort();
    });
    return reply;
}

// ---------------------------------------------------------------------------------------
// The check

void UpdateManager::checkForUpdates(UpdateAvailableListener* listener, const QString& url, const unsigned char* version)
{
    m_availableListener = listener;
    m_currentVersion = packVersion(version);
    const QUrl address(url, QUrl::StrictMode);
    if (!isSecureUrl(address)) {
        Logger() << QR_LOG_FUNCTION << "refusing to check for updates at a non-https address:" << zqwidgets::toCString(url);
        failCheck(CheckFailure::NotSecure, url);
        return;
    }
    // A check already under way answers the listener just stored.
    if (m_checkReply)
        return;
    m_checkReply = get(address, kMaxChangelogBytes);
    connect(m_checkReply, &QNetworkReply::finished, this, &UpdateManager::onCheckReplyFinished);
}

bool UpdateManager::finishedWell(QNetworkReply* reply, const CString& function, const char* what)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200)
        return true;
    Logger() << function << what << zqwidgets::toCString(reply->errorString()) << ", HTTP error:" << status;
    return false;
}

void UpdateManager::failCheck(CheckFailure failure, const QString& detail)
{
    // Told after the caller's own call has returned, like a download's end.
    QMetaObject::invokeMethod(
        this, [this, failure, detail] { emit checkFailed(failure, detail); }, Qt::QueuedConnection);
}

void UpdateManager::onCheckReplyFinished()
{
    QNetworkReply* reply = m_checkReply;
    m_checkReply = nullptr;
    if (!reply)
        return;
    if (!finishedWell(reply, QR_LOG_FUNCTION, "the check failed:")) {
        const QString host = reply->url().host();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200)
            failCheck(CheckFailure::ServerError, QString::number(status.toInt()));
        else if (status.isValid())
            // A good answer cut off at its size bound.
            failCheck(CheckFailure::UnreadableAnswer, host);
        else if (reply->error() == QNetworkReply::SslHandshakeFailedError)
            failCheck(CheckFailure::SecureConnection, host);
        else if (reply->error() == QNetworkReply::TimeoutError || reply->error() == QNetworkReply::OperationCanceledError)
            // The transfer bound ends a silent server's request as cancelled.
            failCheck(CheckFailure::NoAnswer, host);
        else
            failCheck(CheckFailure::NoConnection, host);
        return;
    }
    // A small answer can arrive whole before its progress is reported, and so before the
    // bound could cut it off: its size is checked again here.
    const QByteArray body = reply->read(kMaxChangelogBytes + 1);
    if (body.size() > kMaxChangelogBytes || reply->bytesAvailable() > 0) {
        Logger() << QR_LOG_FUNCTION << "the check failed: the changelog is larger than"
                 << CString::fromNumber(int64_t(kMaxChangelogBytes)) << "bytes";
        failCheck(CheckFailure::UnreadableAnswer, reply->url().host());
        return;
    }
    onCheckRequestFinished(body);
}

void UpdateManager::onCheckRequestFinished(const QByteArray& answer)
{
    CSettings(false).setValue("Preferences/Internal/LastUpdateCheckTimeStamp",
                              ZQVariant(static_cast<int64_t>(std::time(nullptr))));
    QDomDocument document;
    const bool parsed = document.setContent(answer);
    if (!parsed) {
        triggerAssertion_x("parsed", "Ill-formed changelog.xml received",
                           QR_ASSERT_FUNCTION, kSource, __LINE__);
        failCheck(CheckFailure::UnreadableAnswer, QString());
        return;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("changelog")) {
        failCheck(CheckFailure::UnreadableAnswer, QString());
        return;
    }

    const QString platform = QString::fromLatin1(kPlatform);
    QString updateUrl;
    QString updateHash;
    Releases releases;
    QString title;
    QStringList lines;
    int lastVersion = INT_MAX;
    for (QDomElement entry = root.firstChildElement(QStringLiteral("entry"));
         !entry.isNull() && lastVersion > m_currentVersion; entry = entry.nextSiblingElement(QStringLiteral("entry"))) {
        if (entry.hasAttribute(QStringLiteral("version")) && entry.attribute(QStringLiteral("platform")) == platform) {
            const QString versionText = entry.attribute(QStringLiteral("version"));
            const int version = packChangelogVersion(versionText);
            if (version < 0)
                continue;
            lastVersion = version;
            if (version <= m_currentVersion)
                continue;
            if (updateUrl.isNull()) {
                updateUrl = entry.attribute(QStringLiteral("update_url"));
                updateHash = entry.attribute(QStringLiteral("update_hash"));
            }
            const QDate date =
                QDate::fromString(entry.attribute(QStringLiteral("date")), QStringLiteral("yyyy-MM-dd"));
            const QString dateText = date.isValid() ? date.toString(Qt::TextDate) : QString();
            if (!title.isNull()) {
                releases.append(qMakePair(title, lines));
                lines.clear();
            }
            title = QStringLiteral("%1 %2 (%3)")
                        .arg(versionText, entry.attribute(QStringLiteral("suffix")), dateText);
            continue;
        }
        if (!entry.hasAttribute(QStringLiteral("platform")) || entry.attribute(QStringLiteral("platform")).contains(platform))
            lines.append(entry.text());
    }
    if (!title.isNull() && !lines.isEmpty())
        releases.append(qMakePair(title, lines));
    if (UpdateAvailableListener* listener = m_availableListener) {
        m_availableListener = nullptr;
        listener->updateAvailable(updateUrl, updateHash, releases);
    }
}

// ---------------------------------------------------------------------------------------
// The download

void UpdateManager::download(const QString& url, UpdateDownloadListener* listener)
{
    if (m_downloading)
        return;
    m_downloading = true;
    m_downloadListener = listener;
    m_received = 0;
    m_writeFailed = false;
    m_package.reset();
    m_folder.reset();
    m_packageUrl = QUrl(url, QUrl::StrictMode);
    if (!isSecureUrl(m_packageUrl)) {
        failDownload("refusing to download an update from a non-https address");
        return;
    }
    // A folder only this user may enter, made afresh for every download.
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/QuorvanUpdate-XXXXXX"));
    if (!m_folder->isValid()) {
        failDownload("cannot make a private folder for the download");
        return;
    }
    m_package = std::make_unique<QFile>(m_folder->filePath(QString::fromLatin1(kPackageName)));
    if (!m_package->open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !m_package->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        failDownload("cannot create the package file");
        return;
    }
    m_downloadReply = get(m_packageUrl, kMaxPackageBytes);
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &UpdateManager::onDownloadReadyRead);
    connect(m_downloadReply, &QNetworkReply::downloadProgress, this, &UpdateManager::onDownloadRequestProgress);
    connect(m_downloadReply, &QNetworkReply::finished, this, &UpdateManager::onDownloadRequestFinished);
}

void UpdateManager::onDownloadReadyRead()
{
    if (!m_downloadReply || !m_downloadReply->isOpen() || !m_package || m_writeFailed)
        return;
    const QByteArray data = m_downloadReply->readAll();
    if (data.isEmpty())
        return;
    if (m_received + data.size() > kMaxPackageBytes || m_package->write(data) != data.size()) {
        m_writeFailed = true;
        m_downloadReply->abort();
        return;
    }
    m_received += data.size();
}

void UpdateManager::onDownloadRequestProgress(qint64 received, qint64 total)
{
    if (m_downloadListener)
        m_downloadListener->downloadProgress(received, total);
}

void UpdateManager::onDownloadRequestFinished()
{
    QNetworkReply* reply = m_downloadReply;
    if (!reply)
        return;
    onDownloadReadyRead();
    m_downloadReply = nullptr;
    if (!finishedWell(reply, QR_LOG_FUNCTION, "download failed:")) {
        failDownload("the package was not received");
        return;
    }
    bool lengthOk = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    if (m_writeFailed) {
        failDownload("the package could not be written");
        return;
    }
    if (lengthOk && length != m_received) {
        failDownload("the package arrived incomplete");
        return;
    }
    // On disk before it is checked: what is checked is what gets installed.
    if (!m_package->flush() || ::fsync(m_package->handle()) != 0) {
        failDownload("the package could not be written");
        return;
    }
    m_package->close();
    if (m_package->error() != QFileDevice::NoError) {
        failDownload("the package could not be written");
        return;
    }
    QUrl signatureUrl = m_packageUrl;
    signatureUrl.setPath(m_packageUrl.path() + QStringLiteral(".sig"));
    m_signatureReply = get(signatureUrl, kMaxSignatureBytes);
    connect(m_signatureReply, &QNetworkReply::finished, this, &UpdateManager::onSignatureReplyFinished);
}

void UpdateManager::onSignatureReplyFinished()
{
    QNetworkReply* reply = m_signatureReply;
    m_signatureReply = nullptr;
    if (!reply)
        return;
    if (!finishedWell(reply, QR_LOG_FUNCTION, "no signature:")) {
        failDownload("the package is not signed");
        return;
    }
    const QByteArray signature = reply->read(kMaxSignatureBytes);
    const QByteArray key = m_publicKey.isEmpty() ? publicKeyFromSettings() : m_publicKey;
    if (key.isEmpty()) {
        failDownload("no valid public key to check the package with");
        return;
    }
    const QString path = m_package ? m_package->fileName() : QString();
    if (path.isEmpty() || !updatesignature::verifyFile(path, signature, key)) {
        failDownload("the package's signature does not match");
        return;
    }
    Logger() << QR_LOG_FUNCTION << "the package's signature matches";
    finishDownload(path);
}

void UpdateManager::failDownload(const char* why)
{
    Logger() << QR_LOG_FUNCTION << why << "; the package is refused";
    if (QNetworkReply* reply = m_downloadReply) {
        m_downloadReply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    m_package.reset();
    m_folder.reset();
    // Told after the caller's own call has returned, so a listener never hears of the end
    // before the start; a later download is not told of this one's end.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_generation)
                finishDownload(QString());
        },
        Qt::QueuedConnection);
}

void UpdateManager::finishDownload(const QString& path)
{
    ++m_generation;
    m_downloading = false;
    UpdateDownloadListener* listener = m_downloadListener;
    m_downloadListener = nullptr;
    if (listener)
        listener->downloadFinished(path);
}
