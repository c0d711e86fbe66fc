#include "support/updateserver.h"

#include "support/steerfixture.h"
#include "qrtestpaths.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTest>

namespace qrtest {

UpdateServer::UpdateServer() : m_folder(std::make_unique<TempDir>()) {}

UpdateServer::~UpdateServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    if (m_trusted)
        QSslConfiguration::setDefaultConfiguration(m_defaults);
}

QString UpdateServer::script()
{
    return QString::fromStdString(testpaths::sourceDir() + "/app/tests/qt/updater/update_server.py");
}

bool UpdateServer::start(std::string* why)
{
    if (!QSslSocket::supportsSsl()) {
        *why = "Qt has no TLS support here";
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty() || publicKey("01").isEmpty()) {
        *why = "openssl, python3 and python3-cryptography are needed for the local HTTPS server";
        return false;
    }
    // Loopback only, whatever proxy the environment names.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QString folder = QString::fromStdString(m_folder->path());
    m_folder->makeFolder("www");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), {script(), QStringLiteral("serve"), folder});
    if (!m_process.waitForStarted(30000)) {
        *why = "the server did not start";
        return false;
    }
    QByteArray line;
    (void)QTest::qWaitFor(
        [&] {
            line += m_process.readAllStandardOutput();
            return line.contains('\n') || m_process.state() == QProcess::NotRunning;
        },
        60000);
    if (!line.startsWith("PORT ")) {
        *why = "the server did not report its port";
        return false;
    }
    m_port = line.mid(5).trimmed().toInt();
    m_defaults = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = m_defaults;
    config.addCaCertificates(folder + QStringLiteral("/cert.pem"));
    QSslConfiguration::setDefaultConfiguration(config);
    m_trusted = true;
    return m_port > 0;
}

QString UpdateServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(m_port).arg(path);
}

void UpdateServer::put(const QString& name, const QByteArray& bytes) const
{
    m_folder->write("www/" + name.toStdString(), bytes.toStdString());
}

QByteArray UpdateServer::file(const QString& name) const
{
    return QByteArray::fromStdString(readFile(m_folder->file("www/" + name.toStdString())));
}

bool UpdateServer::sign(const QString& name, const char* seedHex) const
{
    const QString path = QString::fromStdString(m_folder->file("www/" + name.toStdString()));
    QProcess signer;
    signer.start(QStringLiteral("python3"), {script(), QStringLiteral("sign"), QString::fromLatin1(seedHex), path,
                                             path + QStringLiteral(".sig")});
    return signer.waitForFinished(60000) && signer.exitStatus() == QProcess::NormalExit && signer.exitCode() == 0;
}

void UpdateServer::putSignatureOf(const QString& name, const QString& source) const
{
    put(name + QStringLiteral(".sig"), file(source + QStringLiteral(".sig")));
}

int UpdateServer::stalled() const
{
    int count = 0;
    while (QFile::exists(QString::fromStdString(m_folder->file("stalled" + std::to_string(count + 1)))))
        ++count;
    return count;
}

QString UpdateServer::publicKey(const char* seedHex)
{
    QProcess python;
    const QString seed = QString::fromLatin1(seedHex).rightJustified(64, QLatin1Char('0'));
    python.start(QStringLiteral("python3"), {script(), QStringLiteral("pubkey"), seed});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QString();
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

} // namespace qrtest
