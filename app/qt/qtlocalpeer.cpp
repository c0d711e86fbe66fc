#include "qtlocalpeer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The user id of the process at the other end of a local socket; -1 when unknown.
long long peerUid(qintptr descriptor)
{
    struct ucred cred = {};
    socklen_t size = sizeof(cred);
    if (descriptor < 0 || getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return -1;
    return cred.uid;
}

const char kAck[] = "ack";
const char kRefuse[] = "!";
const char kDecline[] = "~";

} // namespace

// One incoming connection while its message is read.
class QtLocalPeer::Incoming
{
public:
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    qint64 expected = -1;
    bool done = false;
    bool closed = false;
};

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& appId) : QtLocalPeer(parent, appId, currentDisplay())
{
}

QtLocalPeer::QtLocalPeer(QObject* parent, const QString& appId, const QString& display)
    : QObject(parent)
{
    const QString exe = QCoreApplication::applicationFilePath();
    m_id = appId.isEmpty() ? exe : appId;
    // The runtime folder belongs to the user alone (Qt makes one with mode 0700 when the
    // session has none), so no other user can put a socket of its own under our name.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_socketPath = folder + QLatin1Char('/') + socketNameFor(appId, exe, unsigned(getuid()), display);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection);
}

QtLocalPeer::~QtLocalPeer() = default;

QString QtLocalPeer::socketNameFor(const QString& appId, const QString& executablePath, unsigned int uid,
                                   const QString& display)
{
    const QString id = appId.isEmpty() ? executablePath : appId;
    QString prefix = appId.isEmpty() ? executablePath.section(QLatin1Char('/'), -1) : appId;
    prefix.remove(QRegularExpression(QStringLiteral("[^a-zA-Z]")));
    prefix.truncate(6);
    const QByteArray bytes = id.toUtf8();
    const quint16 sum = qChecksum(bytes.constData(), uint(bytes.size()));
    QString name = QStringLiteral("qtsingleapp-") + prefix + QLatin1Char('-') + QString::number(sum, 16) +
                   QLatin1Char('-') + QString::number(uid, 16);
    // A hash keeps the name short and free of the separators a display's name may hold.
    if (!display.isEmpty())
        name += QLatin1Char('-') +
                QString::fromLatin1(QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    return name;
}

QString QtLocalPeer::currentDisplay()
{
    return displayFor(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY"),
                      qEnvironmentVariable("WAYLAND_DISPLAY"));
}

QString QtLocalPeer::displayFor(const QString& platform, const QString& x11Display, const QString& waylandDisplay)
{
    if (platform == QLatin1String("xcb")) {
        // ":1.0" and ":1" are one display (its screens share the session).
        QString display = x11Display.trimmed();
        const int colon = display.lastIndexOf(QLatin1Char(':'));
        const int dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        return display.isEmpty() ? QString() : QStringLiteral("x11:") + display;
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        // Without the variable, clients connect to "wayland-0".
        const QString display = waylandDisplay.trimmed();
        return QStringLiteral("wayland:") + (display.isEmpty() ? QStringLiteral("wayland-0") : display);
    }
    return QString();
}

QString QtLocalPeer::applicationId() const
{
    return m_id;
}

QString QtLocalPeer::socketPath() const
{
    return m_socketPath;
}

bool QtLocalPeer::isListening() const
{
    return m_server->isListening();
}

void QtLocalPeer::setSingleApplicationModeEnabled(bool enabled)
{
    m_singleAppMode = enabled;
}

bool QtLocalPeer::isClient()
{
    const Contact result = contact(QString(), 5000, false);
    return result == Contact::Delivered || result == Contact::Unanswered;
}

bool QtLocalPeer::sendMessage(const QString& message, int timeout)
{
    const Contact result = contact(message, timeout, true);
    m_declined = result == Contact::Declined;
    return result == Contact::Delivered || result == Contact::Declined || result == Contact::Unanswered;
}

QtLocalPeer::Contact QtLocalPeer::contact(const QString& message, int timeout, bool send)
{
    if (m_server->isListening())
        return Contact::Nobody;
    timeout = qMax(timeout, 1);
    // Two starts at the same moment: the lock lets one of them look and listen at a time,
    // so exactly one ends up listening and the other finds it.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(timeout);
    if (!locked)
        qWarning("QtLocalPeer: the lock beside %s was not taken, going on without it", qPrintable(m_socketPath));

    Contact result = Contact::Unanswered;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeout)) {
        const QLocalSocket::LocalSocketError error = socket.error();
        result = (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
                     ? Contact::Nobody
                     : Contact::Unanswered;
    } else if (peerUid(socket.socketDescriptor()) != (long long)getuid()) {
        qWarning("QtLocalPeer: %s is held by another user", qPrintable(m_socketPath));
        result = Contact::Foreign;
    } else if (!send) {
        result = Contact::Delivered;
    } else {
        const QByteArray text = message.toUtf8();
        QByteArray frame(4, '\0');
        qToBigEndian(quint32(text.size()), frame.data());
        frame += text;
        socket.write(frame);
        QElapsedTimer clock;
        clock.start();
        QByteArray reply;
        while (socket.bytesToWrite() > 0 && clock.elapsed() < timeout)
            socket.waitForBytesWritten(int(timeout - clock.elapsed()));
        while (reply.size() < 3 && clock.elapsed() < timeout) {
            reply += socket.read(3 - reply.size());
            if (reply.startsWith(kRefuse) || reply.startsWith(kDecline) || reply == kAck)
                break;
            if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
                break;
            socket.waitForReadyRead(int(qMax<qint64>(1, timeout - clock.elapsed())));
        }
        if (reply == kAck)
            result = Contact::Delivered;
        else if (reply.startsWith(kRefuse))
            result = Contact::Refused;
        else if (reply.startsWith(kDecline))
            result = Contact::Declined;
        else
            qWarning("QtLocalPeer: the running instance did not answer; this start ends all the same");
    }
    socket.abort();

    // Nobody there: a socket file left by a crashed run is removed before listening. A
    // peer that refused is about to quit. An instance of this user that holds the name
    // without answering is still running: this start ends rather than take over its log.
    // A name held by another user is left alone, and this process runs without messages.
    if (result == Contact::Nobody || result == Contact::Refused) {
        if (locked)
            QLocalServer::removeServer(m_socketPath);
        startListening();
    }
    return result;
}

void QtLocalPeer::setAcceptor(std::function<bool(const QString&)> accepts)
{
    m_accepts = std::move(accepts);
}

bool QtLocalPeer::startListening()
{
    if (m_server->isListening())
        return true;
    bool ok = m_server->listen(m_socketPath);
    if (!ok && m_server->serverError() == QAbstractSocket::AddressInUseError)
        ok = m_server->listen(m_socketPath);
    if (!ok)
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s", qPrintable(m_server->errorString()));
    return ok;
}

void QtLocalPeer::receiveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_connections >= kMaxConnections) {
            qWarning("QtLocalPeer: too many connections, one refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (peerUid(socket->socketDescriptor()) != (long long)getuid()) {
            qWarning("QtLocalPeer: a connection from another user refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // The framing and the message, never more, are buffered.
        socket->setReadBufferSize(qint64(kMaxMessageBytes) + 4);
        auto incoming = std::make_shared<Incoming>();
        incoming->socket = socket;
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [incoming] {
            if (!incoming->done)
                qWarning("QtLocalPeer: no message within %d ms, connection dropped", kReceiveTimeoutMs);
            incoming->socket->abort();
        });
        deadline->start(kReceiveTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, incoming] { readFrom(incoming.get()); });
        connect(socket, &QLocalSocket::disconnected, this, [this, incoming] { finish(incoming.get()); });
        readFrom(incoming.get());
        if (socket->state() != QLocalSocket::ConnectedState)
            finish(incoming.get());
    }
}

void QtLocalPeer::readFrom(Incoming* incoming)
{
    QLocalSocket* socket = incoming->socket;
    if (incoming->done || incoming->closed)
        return;
    if (incoming->expected < 0) {
        incoming->buffer += socket->read(4 - incoming->buffer.size());
        if (incoming->buffer.size() < 4)
            return;
        const quint32 length = qFromBigEndian<quint32>(incoming->buffer.constData());
        incoming->buffer.clear();
        if (length > kMaxMessageBytes) {
            qWarning("QtLocalPeer: a message of %u bytes refused", length);
            incoming->done = true;
            socket->abort();
            return;
        }
        incoming->expected = length;
    }
    incoming->buffer += socket->read(incoming->expected - incoming->buffer.size());
    if (incoming->buffer.size() < incoming->expected)
        return;

    incoming->done = true;
    QByteArray bytes = incoming->buffer;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString text = QString::fromUtf8(bytes);
    const bool declined = m_singleAppMode && m_accepts && !m_accepts(text);
    socket->write(!m_singleAppMode ? kRefuse : declined ? kDecline : kAck);
    // Handed to the system at once: the receiver may quit on this message before its
    // event loop would write it.
    socket->flush();
    // Closes once the reply is written; the deadline still bounds a peer that never reads.
    socket->disconnectFromServer();
    if (!declined)
        emit messageReceived(text);
}

void QtLocalPeer::finish(Incoming* incoming)
{
    if (incoming->closed)
        return;
    incoming->closed = true;
    --m_connections;
    incoming->socket->deleteLater();
}
