// The single-instance peer: a second start hands its message to the first and is told to
// stop, in another process as in this one; the first keeps its log; hostile or silent
// senders are dropped without holding up the others; a socket left by a killed run does
// not stop the next start.
#include "qt/qtlocalpeer.h"

#include "support/apptest.h"
#include "support/programwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <string>
#include <tuple>

namespace {

// A private runtime folder for the sockets, as the session's would be.
class RuntimeFolder
{
public:
    RuntimeFolder() : m_previous(qgetenv("XDG_RUNTIME_DIR")), m_had(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    }
    ~RuntimeFolder()
    {
        if (m_had)
            qputenv("XDG_RUNTIME_DIR", m_previous);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_had;
};

QString uniqueId()
{
    return QStringLiteral("QrPeerTest") + QUuid::createUuid().toString(QUuid::Id128);
}

QByteArray frame(quint32 length, const QByteArray& body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes + body;
}

// Sends from another thread, as a second start would: the sender waits for the reply
// while this thread's event loop lets the first peer answer.
bool sendFromAnotherThread(const QString& id, const QString& message, bool* listening = nullptr, int timeout = 20000)
{
    std::atomic<int> result{-1};
    bool nowListening = false;
    std::unique_ptr<QThread> sender(QThread::create([&] {
        QtLocalPeer second(nullptr, id);
        result = second.sendMessage(message, timeout) ? 1 : 0;
        nowListening = second.isListening();
    }));
    sender->start();
    const bool done = QTest::qWaitFor([&] { return result >= 0; }, 60000);
    sender->wait();
    if (listening)
        *listening = nowListening;
    return done && result == 1;
}

// Reads the process's output into `out` until it holds the line (or the process ended).
bool waitForLine(QProcess& p, const QByteArray& line, QByteArray* out)
{
    return QTest::qWaitFor(
               [&] {
                   p.waitForReadyRead(100);
                   *out += p.readAllStandardOutput();
                   return out->contains(line) || p.state() == QProcess::NotRunning;
               },
               60000) &&
           out->contains(line);
}

} // namespace

TEST(QtLocalPeer, SocketNameHoldsTheIdsLettersItsChecksumAndTheUser)
{
    struct Case
    {
        QString id;
        QString exe;
        unsigned int uid;
        QString start;
        QString end;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("/usr/bin/QuorvanRemote"), 1000, QStringLiteral("qtsingleapp-Quorva-"), QStringLiteral("-3e8")},
        // Digits and punctuation of the executable's name are left out.
        {QString(), QStringLiteral("/opt/4.2/7-up_x!"), 0, QStringLiteral("qtsingleapp-upx-"), QStringLiteral("-0")},
        {QStringLiteral("My App 2"), QStringLiteral("/ignored"), 0xabc, QStringLiteral("qtsingleapp-MyApp-"), QStringLiteral("-abc")},
    };
    for (const Case& c : cases) {
        const QString name = QtLocalPeer::socketNameFor(c.id, c.exe, c.uid);
        EXPECT_TRUE(name.startsWith(c.start) && name.endsWith(c.end)) << name.toStdString();
        EXPECT_TRUE(name.contains(QRegularExpression(QStringLiteral("^qtsingleapp-[A-Za-z]{0,6}-[0-9a-f]{1,4}-[0-9a-f]+$"))))
            << name.toStdString();
    }
    const QString exe = QStringLiteral("/usr/bin/QuorvanRemote");
    EXPECT_EQ(QtLocalPeer::socketNameFor(QString(), exe, 1000), QtLocalPeer::socketNameFor(QString(), exe, 1000));
    EXPECT_NE(QtLocalPeer::socketNameFor(QString(), exe, 1000), QtLocalPeer::socketNameFor(QString(), exe, 1001));
    EXPECT_NE(QtLocalPeer::socketNameFor(QString(), exe, 1000),
              QtLocalPeer::socketNameFor(QString(), QStringLiteral("/opt/QuorvanRemote"), 1000));
}

TEST(QtLocalPeer, SecondPeerDeliversAndIsToldToStopUnlessTheModeIsOff)
{
    APP_TEST_NEEDS_DISPLAY();
    RuntimeFolder runtime;
    const QString id = uniqueId();
    QtLocalPeer first(nullptr, id);
    EXPECT_FALSE(first.sendMessage(QStringLiteral("Wake up!"), 5000)) << "nobody runs yet";
    ASSERT_TRUE(first.isListening());
    EXPECT_TRUE(first.socketPath().startsWith(runtime.path() + QLatin1Char('/')));
    // Only the user reaches the socket.
    const QFileInfo socket(first.socketPath());
    ASSERT_TRUE(socket.exists());
    EXPECT_FALSE(socket.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                         QFileDevice::WriteOther));
    QSignalSpy received(&first, &QtLocalPeer::messageReceived);

    bool secondListens = true;
    EXPECT_TRUE(sendFromAnotherThread(id, QStringLiteral("Wake up!"), &secondListens));
    EXPECT_FALSE(secondListens);
    ASSERT_TRUE(received.count() == 1 || received.wait(20000));
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("Wake up!"));

    // Before a relaunch the first answers "go on": the new start takes the name over.
    first.setSingleApplicationModeEnabled(false);
    EXPECT_FALSE(sendFromAnotherThread(id, QStringLiteral("again"), &secondListens));
    EXPECT_TRUE(secondListens);
    ASSERT_TRUE(received.count() == 2 || received.wait(20000));
    EXPECT_EQ(received.at(1).at(0).toString(), QStringLiteral("again"));
}

TEST(QtLocalPeer, InstanceThatHoldsTheNameWithoutAnsweringStillEndsTheStart)
{
    APP_TEST_NEEDS_DISPLAY();
    RuntimeFolder runtime;
    const QString id = uniqueId();
    QtLocalPeer probe(nullptr, id);
    // A running instance that hangs: it holds the name and takes connections, never reads.
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(probe.socketPath()));
    bool secondListens = true;
    EXPECT_TRUE(sendFromAnotherThread(id, QStringLiteral("Wake up!"), &secondListens, 2000));
    EXPECT_FALSE(secondListens);
    EXPECT_TRUE(hung.isListening()) << "its socket stays";
}

TEST(QtLocalPeer, FramesAreReadToTheirLimitAndBadOnesDropped)
{
    APP_TEST_NEEDS_DISPLAY();
    RuntimeFolder runtime;
    QtLocalPeer peer(nullptr, uniqueId());
    ASSERT_FALSE(peer.isClient());
    ASSERT_TRUE(peer.isListening());
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool closeAfterSending;
        QByteArray reply;
        QStringList announced;
    };
    const QByteArray limit(int(QtLocalPeer::kMaxMessageBytes), 'x');
    const Case cases[] = {
        {"empty message", frame(0, {}), false, "ack", {QString()}},
        {"text ends at a zero byte", frame(5, QByteArray("ab\0cd", 5)), false, "ack", {QStringLiteral("ab")}},
        {"UTF-8", frame(6, "Gr\xc3\xbc\xc3\x9f"), false, "ack", {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f")}},
        {"longest message", frame(quint32(limit.size()), limit), false, "ack", {QString::fromLatin1(limit)}},
        {"one byte too long", frame(quint32(limit.size()) + 1, limit + 'x'), false, "", {}},
        {"huge length", frame(0xFFFFFFFFu, "x"), false, "", {}},
        {"length cut short", QByteArray("\0\0", 2), true, "", {}},
        {"text cut short", frame(10, "abc"), true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy received(&peer, &QtLocalPeer::messageReceived);
        QLocalSocket sender;
        sender.connectToServer(peer.socketPath());
        ASSERT_TRUE(sender.waitForConnected(20000));
        QSignalSpy gone(&sender, &QLocalSocket::disconnected);
        sender.write(c.bytes);
        sender.flush();
        if (c.closeAfterSending)
            sender.disconnectFromServer();
        // Every case ends with the peer or the sender closing the connection.
        EXPECT_TRUE(gone.count() > 0 || gone.wait(20000));
        EXPECT_EQ(sender.readAll(), c.reply);
        QCoreApplication::processEvents();
        QStringList announced;
        for (const QList<QVariant>& args : received)
            announced << args.at(0).toString();
        EXPECT_EQ(announced, c.announced);
    }
}

TEST(QtLocalPeer, SilentSenderDoesNotHoldUpOthersAndIsDropped)
{
    APP_TEST_NEEDS_DISPLAY();
    RuntimeFolder runtime;
    const QString id = uniqueId();
    QtLocalPeer peer(nullptr, id);
    ASSERT_FALSE(peer.isClient());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QLocalSocket silent;
    silent.connectToServer(peer.socketPath());
    ASSERT_TRUE(silent.waitForConnected(20000));
    QSignalSpy silentGone(&silent, &QLocalSocket::disconnected);
    QLocalSocket halfLength;
    halfLength.connectToServer(peer.socketPath());
    ASSERT_TRUE(halfLength.waitForConnected(20000));
    halfLength.write(QByteArray("\0\0", 2));
    halfLength.flush();

    // While both are connected, a start is answered at once.
    EXPECT_TRUE(sendFromAnotherThread(id, QStringLiteral("Wake up!")));
    ASSERT_TRUE(received.count() == 1 || received.wait(20000));
    EXPECT_EQ(silentGone.count(), 0) << "dropped only after its deadline";
    EXPECT_TRUE(silentGone.wait(QtLocalPeer::kReceiveTimeoutMs + 30000));
    EXPECT_EQ(received.count(), 1);
}

TEST(QtLocalPeer, SecondStartExitsAndLeavesTheFirstsLogAlone)
{
    APP_TEST_NEEDS_DISPLAY();
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/singleinstanceprobe");
    if (!QFileInfo(probe).isExecutable())
        GTEST_SKIP() << "no " << probe.toStdString();
    RuntimeFolder runtime;
    QTemporaryDir common;
    const QString id = uniqueId();
    const QStringList args{common.path(), id};
    const QString log = common.filePath(QStringLiteral("QuorvanRemote.log"));
    const QString prev = common.filePath(QStringLiteral("QuorvanRemote_Prev.log"));

    QProcess first;
    first.start(probe, args);
    QByteArray firstOut;
    ASSERT_TRUE(waitForLine(first, "listening QuorvanRemote.log\n", &firstOut)) << firstOut.constData();
    QFile firstLog(log);
    ASSERT_TRUE(firstLog.open(QIODevice::ReadOnly));
    const QByteArray firstLines = firstLog.readAll();
    firstLog.close();

    QProcess second;
    second.start(probe, args);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray("exit\n"));
    EXPECT_TRUE(waitForLine(first, "received: Wake up!\n", &firstOut)) << firstOut.constData();
    EXPECT_TRUE(first.waitForFinished(60000));
    QFile after(log);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), firstLines) << "the first's log stays where it is";
    EXPECT_FALSE(QFile::exists(prev));

    // A run killed while it listened leaves its socket behind: the next start goes on.
    QProcess killed;
    killed.start(probe, args);
    QByteArray killedOut;
    ASSERT_TRUE(waitForLine(killed, "listening QuorvanRemote.log\n", &killedOut));
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60000));
    QProcess next;
    next.start(probe, args);
    QByteArray nextOut;
    EXPECT_TRUE(waitForLine(next, "listening QuorvanRemote.log\n", &nextOut)) << nextOut.constData();
    next.kill();
    next.waitForFinished(60000);
}

// The display in the socket's name: a start on another display (another X session, a
// remote desktop) finds no instance under its name; the screens of one X display, and the
// name's spellings with and without a screen number, are one display.
TEST(QtLocalPeer, DisplayIsPartOfTheName)
{
    struct Case
    {
        const char* platform;
        const char* x11;
        const char* wayland;
        const char* display;
    };
    const Case cases[] = {
        {"xcb", ":0", "", "x11::0"},
        {"xcb", ":0.1", "wayland-0", "x11::0"},
        {"xcb", ":10.0", "", "x11::10"},
        {"xcb", "localhost:10.0", "", "x11:localhost:10"},
        {"xcb", "", "", ""},
        {"wayland", ":0", "wayland-1", "wayland:wayland-1"},
        {"wayland-egl", "", "", "wayland:wayland-0"},
        {"offscreen", ":0", "wayland-0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtLocalPeer::displayFor(QString::fromLatin1(c.platform), QString::fromLatin1(c.x11),
                                          QString::fromLatin1(c.wayland))
                      .toStdString(),
                  c.display)
            << c.platform << " " << c.x11 << " " << c.wayland;

    const QString exe = QStringLiteral("/usr/bin/QuorvanRemote");
    const QString none = QtLocalPeer::socketNameFor(QString(), exe, 1000);
    const QString first = QtLocalPeer::socketNameFor(QString(), exe, 1000, QStringLiteral("x11::0"));
    const QString second = QtLocalPeer::socketNameFor(QString(), exe, 1000, QStringLiteral("x11::10"));
    EXPECT_EQ(QtLocalPeer::socketNameFor(QString(), exe, 1000, QString()), none);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, QtLocalPeer::socketNameFor(QString(), exe, 1000, QStringLiteral("x11::0")));
    for (const QString& name : {first, second})
        EXPECT_TRUE(name.startsWith(none + QLatin1Char('-')) &&
                    name.contains(QRegularExpression(QStringLiteral("-[0-9a-f]{8}$"))))
            << name.toStdString();
    // This process's own display is in the name it listens under.
    EXPECT_FALSE(QtLocalPeer::currentDisplay().isEmpty());
}

// Two displays: a start on a display with no instance of its own runs there (it listens
// and keeps its own log, leaving the other instance's log and previous log alone); a start
// on either display hands over to the instance on it, as before.
TEST(QtLocalPeer, StartOnAnotherDisplayRunsThereAndOneOnTheSameHandsOver)
{
    APP_TEST_NEEDS_DISPLAY();
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/singleinstanceprobe");
    if (!QFileInfo(probe).isExecutable())
        GTEST_SKIP() << "no " << probe.toStdString();
    QProcess xvfb;
    std::string why;
    const QByteArray other = startOwnXvfb(xvfb, QStringLiteral("800x600"), {}, &why);
    if (why == "Xvfb does not start")
        GTEST_SKIP() << why;
    ASSERT_FALSE(other.isEmpty()) << why;
    const QByteArray own = qgetenv("DISPLAY");
    RuntimeFolder runtime;
    QTemporaryDir common;
    const QString id = uniqueId();
    const QStringList args{common.path(), id};
    const auto startOn = [&](QProcess& p, const QByteArray& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        p.setProcessEnvironment(env);
        p.start(probe, args);
    };
    const auto text = [&](const char* name) {
        QFile file(common.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };

    QProcess first;
    startOn(first, own);
    QByteArray firstOut;
    ASSERT_TRUE(waitForLine(first, "listening QuorvanRemote.log\n", &firstOut)) << firstOut.constData();
    const QByteArray firstLog = text("QuorvanRemote.log");

    QProcess second;
    startOn(second, other);
    QByteArray secondOut;
    ASSERT_TRUE(waitForLine(second, "listening QuorvanRemote_2.log\n", &secondOut))
        << "the start on " << other.constData() << " said: " << secondOut.constData();
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_EQ(text("QuorvanRemote.log"), firstLog) << "the first's log stays where it is";
    EXPECT_EQ(text("QuorvanRemote_Prev.log"), QByteArray("<missing>"));
    EXPECT_TRUE(text("QuorvanRemote_2.log").startsWith("run of process "));

    // A start on each display wakes the instance on it, and only that one.
    for (auto [display, instance, out] : {std::tuple(own, &first, &firstOut), std::tuple(other, &second, &secondOut)}) {
        SCOPED_TRACE(display.constData());
        QProcess again;
        startOn(again, display);
        ASSERT_TRUE(again.waitForFinished(60000));
        EXPECT_EQ(again.exitCode(), 0);
        EXPECT_EQ(again.readAllStandardOutput(), QByteArray("exit\n"));
        EXPECT_TRUE(waitForLine(*instance, "received: Wake up!\n", out)) << out->constData();
        EXPECT_TRUE(instance->waitForFinished(60000));
    }
    EXPECT_EQ(firstOut.count("received:"), 1);
    EXPECT_EQ(secondOut.count("received:"), 1);
    xvfb.terminate();
    xvfb.waitForFinished(30000);
}
