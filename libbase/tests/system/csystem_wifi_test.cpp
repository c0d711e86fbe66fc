#include "system/csystem_p.h"

#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");

// A stand-in NetworkManager: one wired and one wireless device; the wireless one is joined
// to `ssid` unless `joined` is false.
class FakeNetworkManager : public QDBusVirtualObject
{
public:
    bool joined = true;
    QByteArray ssid = "Home Net";

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString path = message.path();
        if (message.member() == QLatin1String("GetDevices") && path == kRoot) {
            const QList<QDBusObjectPath> devices{QDBusObjectPath(kRoot + "/Devices/1"), QDBusObjectPath(kRoot + "/Devices/2")};
            connection.send(message.createReply(QVariant::fromValue(devices)));
            return true;
        }
        if (message.member() != QLatin1String("Get") || message.arguments().size() != 2)
            return false;
        const QString property = message.arguments().at(1).toString();
        QVariant value;
        if (property == QLatin1String("DeviceType"))
            value = QVariant::fromValue(path.endsWith(QLatin1String("/2")) ? 2u : 1u);
        else if (property == QLatin1String("ActiveAccessPoint"))
            value = QVariant::fromValue(QDBusObjectPath(joined ? kRoot + "/AccessPoint/5" : QStringLiteral("/")));
        else if (property == QLatin1String("Ssid"))
            value = ssid;
        else
            return false;
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
};

// A private message bus for the test: our own child process, ended and reaped by its id.
class PrivateBus
{
public:
    explicit PrivateBus(const std::string& folder)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string listen = "--address=unix:path=" + folder + "/bus";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char* args[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", listen.c_str(), nullptr};
        if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(args), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[512] = {};
        if (out && fgets(line, sizeof(line), out))
            address = QString::fromUtf8(line).trimmed();
        if (out)
            fclose(out);
    }
    ~PrivateBus()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    QString address;
    pid_t pid = 0;
};

bool haveDbusDaemon()
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::string(dir) + "/dbus-daemon"))
            return true;
    return false;
}

// Runs the query on its own thread while this thread serves the bus, with a time-out.
CStringList queryWhileServing(QDBusConnection client)
{
    std::atomic<bool> done{false};
    CStringList result;
    std::thread worker([&] {
        result = wifiNetworkSsidOnBus(client);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    return result;
}

} // namespace

TEST(WifiNetwork, NetworkManagerAnswersTable)
{
    if (!haveDbusDaemon())
        GTEST_SKIP() << "dbus-daemon is not installed";
    TempFolder tmp;
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address.isEmpty());

    int argc = 1;
    char name[] = "libbase_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("qr-client"));
    ASSERT_TRUE(client.isConnected());
    // No NetworkManager on the bus yet: nothing to report.
    EXPECT_EQ(queryWhileServing(client).size(), 0u);

    QDBusConnection server = QDBusConnection::connectToBus(bus.address, QStringLiteral("qr-server"));
    ASSERT_TRUE(server.isConnected());
    FakeNetworkManager manager;
    ASSERT_TRUE(server.registerVirtualObject(kRoot, &manager, QDBusConnection::SubPath));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.NetworkManager")));

    struct Case {
        bool joined;
        QByteArray ssid;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, "Home Net", {"Home Net"}},
        {true, "Caf\xc3\xa9", {"Caf\xc3\xa9"}},
        {true, "", {""}},
        {false, "Home Net", {}},
    };
    for (const Case& c : cases) {
        manager.joined = c.joined;
        manager.ssid = c.ssid;
        const CStringList got = queryWhileServing(client);
        std::vector<std::string> names;
        for (size_t i = 0; i < got.size(); ++i)
            names.push_back(got[i].toStdString());
        EXPECT_EQ(names, c.expected) << c.ssid.constData();
    }

    server.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("qr-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("qr-client"));
}
