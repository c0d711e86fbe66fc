#include "qtsingleapplication.h"

#include "qtlocalpeer.h"

#include <QWidget>

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool)
    : QApplication(argc, argv)
{
    setup(QString());
}

QtSingleApplication::QtSingleApplication(const QString& appId, int& argc, char** argv)
    : QApplication(argc, argv)
{
    setup(appId);
}

void QtSingleApplication::setup(const QString& appId)
{
    m_peer = new QtLocalPeer(this, appId);
    connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning()
{
    return m_peer->isClient();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return m_peer->sendMessage(message, timeout);
}

QString QtSingleApplication::id() const
{
    return m_peer->applicationId();
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activate)
{
    m_actWin = window;
    // One connection however often this is called.
    disconnect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
    if (activate)
        connect(m_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
}

QWidget* QtSingleApplication::activationWindow() const
{
    return m_actWin;
}

void QtSingleApplication::setSingleApplicationModeEnabled(bool enabled)
{
    m_peer->setSingleApplicationModeEnabled(enabled);
}

void QtSingleApplication::setMessageAcceptor(std::function<bool(const QString&)> accepts)
{
    m_peer->setAcceptor(std::move(accepts));
}

bool QtSingleApplication::messageDeclined() const
{
    return m_peer->declined();
}

void QtSingleApplication::activateWindow()
{
    if (!m_actWin)
        return;
    m_actWin->setWindowState(m_actWin->windowState() & ~Qt::WindowMinimized);
    m_actWin->raise();
    m_actWin->activateWindow();
}
