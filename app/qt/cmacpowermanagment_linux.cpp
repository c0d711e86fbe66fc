#include "cmacpowermanagment.h"
#include "cmacpowermanagment_p.h"

#include "core/logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A bus that never answers ends the request after this long.
constexpr int kInhibitCallTimeoutMs = 5000;

} // namespace

CMacPowerManagment::CMacPowerManagment()
    : CMacPowerManagment(QDBusConnection::systemBus())
{
}

CMacPowerManagment::CMacPowerManagment(const QDBusConnection& bus)
    : d(std::make_shared<CMacPowerManagmentPrivate>(bus))
{
}

CMacPowerManagment::~CMacPowerManagment() = default;

void CMacPowerManagment::setEnableSleep(bool enable)
{
    d->setEnableSleep(enable);
}

bool CMacPowerManagment::sleepEnabled() const
{
    return d->enableSleep;
}

CMacPowerManagmentPrivate::CMacPowerManagmentPrivate(const QDBusConnection& connection)
    : bus(connection)
{
}

CMacPowerManagmentPrivate::~CMacPowerManagmentPrivate()
{
    // A reply that comes later is dropped with the watcher, and its descriptor with it.
    pending.reset();
    release();
}

void CMacPowerManagmentPrivate::setEnableSleep(bool enable)
{
    if (enable == enableSleep)
        return;
    enableSleep = enable;
    if (enable)
        release();
    else if (fd < 0 && !pending)
        requestInhibitor();
}

void CMacPowerManagmentPrivate::requestInhibitor()
{
    if (!bus.isConnected()) {
        if (!failureLogged)
            Logger() << "System sleep is not held off: no system bus";
        failureLogged = true;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("QuorvanRemote")
         << QStringLiteral("A camera program is running") << QStringLiteral("block");
    pending = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kInhibitCallTimeoutMs));
    std::weak_ptr<CMacPowerManagmentPrivate> weak = weak_from_this();
    QObject::connect(pending.get(), &QDBusPendingCallWatcher::finished, pending.get(),
                     [weak](QDBusPendingCallWatcher* watcher) {
                         if (const auto self = weak.lock())
                             self->inhibitorAnswered(watcher);
                     });
}

void CMacPowerManagmentPrivate::inhibitorAnswered(QDBusPendingCallWatcher* call)
{
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError()) {
        if (!failureLogged)
            Logger() << "System sleep is not held off:" << reply.error().message();
        failureLogged = true;
    } else if (reply.value().isValid()) {
        // Our own copy: the reply's is closed when the watcher goes.
        fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        failureLogged = false;
    }
    // The watcher is deleted once its signal has returned.
    pending.release()->deleteLater();
    // The run ended while the call was under way.
    if (enableSleep)
        release();
}

void CMacPowerManagmentPrivate::release()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setEnableFullScreenMode(void*)
{
}

void toggleFullScreen(void*)
{
}
