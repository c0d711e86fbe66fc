#include "system/csystem.h"
#include "system/csystem_p.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QVariant>

namespace {

const char* const kService = "org.freedesktop.NetworkManager";
const int kTimeoutMs = 1000;
const unsigned int kDeviceTypeWifi = 2;

// One property of a NetworkManager object, or an invalid value when it cannot be read.
QVariant property(QDBusConnection& bus, const QString& path, const char* interface, const char* name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, "org.freedesktop.DBus.Properties", "Get");
    call << QString::fromLatin1(interface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> objectPaths(const QVariant& value)
{
    QList<QDBusObjectPath> paths;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = value.value<QDBusArgument>();
        arg >> paths;
    } else if (value.canConvert<QList<QDBusObjectPath>>()) {
        paths = value.value<QList<QDBusObjectPath>>();
    }
    return paths;
}

} // namespace

CStringList CSystem::currentWiFiNetworkSsid()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    return wifiNetworkSsidOnBus(bus);
}

// Asks NetworkManager for the first Wi-Fi device with an active access point.
CStringList wifiNetworkSsidOnBus(QDBusConnection& bus)
{
    CStringList result;
    if (!bus.isConnected())
        return result;

    QDBusMessage call = QDBusMessage::createMethodCall(kService, "/org/freedesktop/NetworkManager",
                                                       "org.freedesktop.NetworkManager", "GetDevices");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;

    for (const QDBusObjectPath& device : objectPaths(reply.arguments().first())) {
        const QVariant type = property(bus, device.path(), "org.freedesktop.NetworkManager.Device", "DeviceType");
        if (type.toUInt() != kDeviceTypeWifi)
            continue;
        const QVariant ap =
            property(bus, device.path(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
        const QString apPath = ap.value<QDBusObjectPath>().path();
        if (apPath.isEmpty() || apPath == QLatin1String("/"))
            continue;
        const QByteArray ssid = property(bus, apPath, "org.freedesktop.NetworkManager.AccessPoint", "Ssid").toByteArray();
        result.push_back(CString(ssid.constData(), ssid.size()));
        return result;
    }
    return result;
}
