#pragma once
// The local-socket peer behind the single-instance check: the first start of the program
// on a display listens under a name of the user and the display, and a later start on the
// same display hands it a short text message and is told to stop. A start on another
// display (another X session, a remote desktop) finds nobody under its name and runs there.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

class QtLocalPeer : public QObject
{
    Q_OBJECT
public:
    // Longest message a peer accepts; a longer announced length drops the connection.
    static constexpr quint32 kMaxMessageBytes = 4096;
    // Bound on one incoming connection from accept to the end of its message.
    static constexpr int kReceiveTimeoutMs = 5000;
    // Connections being read at once; further ones are closed at once.
    static constexpr int kMaxConnections = 8;

    // An empty id stands for the executable's path. The socket lies in the user's runtime
    // folder, which only the user can enter. The display is the one this process shows its
    // windows on (currentDisplay()).
    QtLocalPeer(QObject* parent, const QString& appId);
    QtLocalPeer(QObject* parent, const QString& appId, const QString& display);
    ~QtLocalPeer() override;

    // True when another instance of this user answers under the name; otherwise this peer
    // starts listening (when it does not already) and the answer is false.
    bool isClient();
    // Hands the message to the running instance: true when it acknowledged it, or when an
    // instance of this user holds the name without answering; this process is then to
    // stop. False means no instance runs (or it is about to quit) and this peer listens.
    bool sendMessage(const QString& message, int timeout);
    QString applicationId() const;
    // Full path of the socket.
    QString socketPath() const;
    bool isListening() const;
    // With the mode off, a connecting instance is answered "!" instead of "ack", so it
    // goes on (used before a relaunch).
    void setSingleApplicationModeEnabled(bool enabled);
    // Decides whether this instance takes a message over; one it does not take is answered
    // "~" and not passed on, and the sender stops without handing over (see declined()).
    void setAcceptor(std::function<bool(const QString&)> accepts);
    // Whether the running instance declined the last message this peer sent.
    bool declined() const { return m_declined; }

    // The socket's file name: "qtsingleapp-", the id's letters (at most 6; for an empty id
    // those of the executable's name), the id's checksum and the user id, both in hex, and
    // for a display that is not empty, a hash of it (8 hex digits).
    static QString socketNameFor(const QString& appId, const QString& executablePath, unsigned int uid,
                                 const QString& display = QString());
    // The display the application's windows go to: "x11:" and the X display without its
    // screen number (":1" for ":1.0"), "wayland:" and the Wayland display, or empty for a
    // platform without one (offscreen).
    static QString currentDisplay();
    // The same from a platform's name and the environment's DISPLAY and WAYLAND_DISPLAY.
    static QString displayFor(const QString& platform, const QString& x11Display, const QString& waylandDisplay);

signals:
    void messageReceived(const QString& message);

private slots:
    void receiveConnection();

private:
    class Incoming;
    enum class Contact { Delivered, Refused, Declined, Nobody, Unanswered, Foreign };
    Contact contact(const QString& message, int timeout, bool send);
    bool startListening();
    void readFrom(Incoming* incoming);
    void finish(Incoming* incoming);

    QString m_id;
    QString m_socketPath;
    std::function<bool(const QString&)> m_accepts;
    bool m_declined = false;
    QLocalServer* m_server = nullptr;
    bool m_singleAppMode = true;
    int m_connections = 0;
};
