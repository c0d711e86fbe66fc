// Holding off system sleep while a program runs, against logind's stand-in from
// python3-dbusmock on a private bus: the inhibitor is taken when a run starts and is gone
// from logind once the run ends (its descriptor closed); without logind nothing happens
// and nothing waits.
#include "qt/cmacpowermanagment.h"

#include "support/apptest.h"
#include "support/steerfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

const char kLogind[] = "org.freedesktop.login1";

// A D-Bus daemon of the test's own, on a socket in a private folder, optionally with the
// logind template of python3-dbusmock on it.
class PrivateBus
{
public:
    ~PrivateBus()
    {
        bus.reset();
        if (m_connected)
            QDBusConnection::disconnectFromBus(m_name);
        for (QProcess* p : {&m_logind, &m_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(20000)) {
                    p->kill();
                    p->waitForFinished(20000);
                }
            }
        }
    }

    bool start(std::string* why)
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/dbus-daemon"))) {
            *why = "no dbus-daemon";
            return false;
        }
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1")});
        QByteArray out;
        const bool up = QTest::qWaitFor(
            [&] {
                m_daemon.waitForReadyRead(100);
                out += m_daemon.readAllStandardOutput();
                return out.contains('\n') || m_daemon.state() == QProcess::NotRunning;
            },
            60000);
        if (!up || !out.contains('\n')) {
            *why = "dbus-daemon did not start";
            return false;
        }
        address = QString::fromUtf8(out.left(out.indexOf('\n')));
        m_name = QStringLiteral("qrtest-") + QUuid::createUuid().toString(QUuid::Id128);
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name));
        m_connected = true;
        if (!bus->isConnected()) {
            *why = "no connection to the private bus";
            return false;
        }
        return true;
    }

    bool startLogind(std::string* why)
    {
        QProcess check;
        check.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        if (!check.waitForFinished(60000) || check.exitCode() != 0) {
            *why = "python3-dbusmock is not installed";
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        m_logind.setProcessEnvironment(env);
        m_logind.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                          QStringLiteral("--system"), QStringLiteral("--template"),
                                                          QStringLiteral("logind")});
        const bool up = QTest::qWaitFor(
            [&] {
                return bus->interface()->isServiceRegistered(QString::fromLatin1(kLogind)) ||
                       m_logind.state() == QProcess::NotRunning;
            },
            60000);
        if (!up || m_logind.state() == QProcess::NotRunning) {
            *why = "the logind stand-in did not start: " + m_logind.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    // The inhibitors logind holds, each as "what who why mode".
    QStringList inhibitors() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kLogind),
                                                           QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = bus->call(call, QDBus::Block, 20000);
        QStringList rows;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {QStringLiteral("<no answer>")};
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            rows << QStringList{what, who, why, mode}.join(QLatin1Char(' '));
        }
        list.endArray();
        return rows;
    }

    QString address;
    std::unique_ptr<QDBusConnection> bus;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_logind;
    QString m_name;
    bool m_connected = false;
};

const QString kHeld = QStringLiteral("sleep:idle QuorvanRemote A camera program is running block");

} // namespace

TEST(SystemSleep, RunHoldsTheInhibitorUntilItEnds)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateBus bus;
    std::string why;
    if (!bus.start(&why) || !bus.startLogind(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(bus.inhibitors().isEmpty());
    {
        CMacPowerManagment power(*bus.bus);
        EXPECT_TRUE(power.sleepEnabled());
        // A run starts: logind gets one inhibitor, however often the flag is cleared.
        power.setEnableSleep(false);
        power.setEnableSleep(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bus.inhibitors() == QStringList{kHeld}; }, 30000))
            << bus.inhibitors().join(QLatin1Char('|')).toStdString();
        // It ends: logind sees the descriptor closed.
        power.setEnableSleep(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return bus.inhibitors().isEmpty(); }, 30000))
            << bus.inhibitors().join(QLatin1Char('|')).toStdString();

        // A run that ends before logind has answered: the late inhibitor is let go.
        power.setEnableSleep(false);
        power.setEnableSleep(true);
        // logind answers this call after the one before it, so it has taken the inhibitor.
        EXPECT_EQ(bus.inhibitors(), QStringList{kHeld});
        EXPECT_TRUE(QTest::qWaitFor([&] { return bus.inhibitors().isEmpty(); }, 30000));

        // The program ends while a run goes on.
        power.setEnableSleep(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.inhibitors() == QStringList{kHeld}; }, 30000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.inhibitors().isEmpty(); }, 30000));
}

TEST(SystemSleep, WithoutLogindNothingHappensAndNothingWaits)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateBus bus;
    std::string why;
    if (!bus.start(&why))
        GTEST_SKIP() << why;
    CapturedLog log;
    {
        // A bus without logind: the call fails, once logged, and the runs go on.
        CMacPowerManagment power(*bus.bus);
        power.setEnableSleep(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains("System sleep is not held off:"); }, 30000));
        power.setEnableSleep(true);
        power.setEnableSleep(false);
        power.setEnableSleep(true);
        EXPECT_TRUE(power.sleepEnabled());
    }
    {
        // No bus at all.
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/qr-bus"),
                                                             QStringLiteral("qrtest-nobus"));
        {
            CMacPowerManagment power(none);
            power.setEnableSleep(false);
            EXPECT_TRUE(log.contains("System sleep is not held off: no system bus"));
            power.setEnableSleep(true);
        }
        none = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("qrtest-nobus"));
    }
    // Once for each object, not once for each run.
    EXPECT_EQ(log.count("System sleep is not held off"), 2u);
}
