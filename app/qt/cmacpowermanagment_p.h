#pragma once
// State of the sleep inhibitor: the wanted flag, the inhibitor's descriptor while held,
// and the call that asks for it while it is under way.

#include <QDBusConnection>

#include <memory>

class QDBusPendingCallWatcher;

class CMacPowerManagmentPrivate : public std::enable_shared_from_this<CMacPowerManagmentPrivate>
{
public:
    explicit CMacPowerManagmentPrivate(const QDBusConnection& bus);
    ~CMacPowerManagmentPrivate();

    void setEnableSleep(bool enable);
    void requestInhibitor();
    void inhibitorAnswered(QDBusPendingCallWatcher* call);
    void release();

    QDBusConnection bus;
    bool enableSleep = true;
    // The descriptor that holds the inhibitor; logind drops it when this is closed.
    int fd = -1;
    std::unique_ptr<QDBusPendingCallWatcher> pending;
    // A failure is logged once, not on every run.
    bool failureLogged = false;
};
