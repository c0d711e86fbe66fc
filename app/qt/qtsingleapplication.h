#pragma once
// The program's Qt application object: a QApplication that also runs the single-instance
// peer. Start-up asks it to pass "Wake up!" to a running instance first: when that
// instance took the message, this start ends at once, before it touches the log or the
// settings; otherwise this process listens and brings its activation window to the front
// whenever a later start knocks.

#include <QApplication>
#include <QPointer>

#include <functional>

class QtLocalPeer;

class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(int& argc, char** argv, bool gui = true);
    QtSingleApplication(const QString& appId, int& argc, char** argv);

    // True when another instance of this user is running (this one then does not listen).
    bool isRunning();
    QString id() const;
    // The window raised and activated on every message; not owned.
    void setActivationWindow(QWidget* window, bool activate = true);
    QWidget* activationWindow() const;
    // Off just before a relaunch, so that the new process is answered "go on".
    void setSingleApplicationModeEnabled(bool enabled);
    // Which wake-up messages this instance takes over (all without one); see QtLocalPeer.
    void setMessageAcceptor(std::function<bool(const QString&)> accepts);
    // Whether the running instance declined the last message sent: sendMessage() was true,
    // yet nothing was handed over.
    bool messageDeclined() const;

public slots:
    // True when a running instance acknowledged the message: the caller is to exit. False:
    // no instance took it, and this one now listens for later starts.
    bool sendMessage(const QString& message, int timeout = 5000);
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    void setup(const QString& appId);

    QtLocalPeer* m_peer = nullptr;
    QPointer<QWidget> m_actWin;
};
