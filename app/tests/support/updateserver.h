#pragma once
// The update tests' local HTTPS server (tests/qt/updater/update_server.py) on 127.0.0.1 and
// a port of the system's choice, with its self-signed certificate trusted while it lives;
// files it serves, their Ed25519 signatures made by Python's own implementation, and
// whether a request to "/stall/..." has arrived.

#include <QByteArray>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <string>

class TempDir;

namespace qrtest {

class UpdateServer
{
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // False, with the reason, when something the server needs is missing here.
    bool start(std::string* why);
    QString url(const QString& path) const;
    void put(const QString& name, const QByteArray& bytes) const;
    QByteArray file(const QString& name) const;
    // Writes "<name>.sig", the signature of the file by the key made from the hex seed.
    bool sign(const QString& name, const char* seedHex) const;
    // Serves the signature of `source` as that of `name`.
    void putSignatureOf(const QString& name, const QString& source) const;
    // How many requests to "/stall/..." the server holds.
    int stalled() const;
    // The public key of the hex seed, base64.
    static QString publicKey(const char* seedHex);

private:
    static QString script();
    std::unique_ptr<TempDir> m_folder;
    QProcess m_process;
    QSslConfiguration m_defaults;
    bool m_trusted = false;
    int m_port = 0;
};

} // namespace qrtest
