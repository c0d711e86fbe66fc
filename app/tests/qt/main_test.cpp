// The program's start and end: the log rotation, Qt's messages in the log, the cache folder,
// and the whole executable started as a user would with a fresh home folder: it shows its
// main window without loading an OpenGL driver while idle, quits when the window is closed,
// and says so and quits on a display without OpenGL.
#include "qt/startup.h"

#include "core/logger.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/programwindow.h"
#include "support/steerfixture.h"
#include "support/xinput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryFile>
#include <QWidget>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string fileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

TEST(StartupLog, RotationKeepsOnlyTheRunBefore)
{
    TempDir common;
    const QString folder = QString::fromStdString(common.path()) + QLatin1Char('/');
    // First run: nothing to move.
    startup::rotateLog(folder);
    EXPECT_EQ(entriesOf(common.path()), std::vector<std::string>{});
    common.write("QuorvanRemote.log", "run 1\n");
    startup::rotateLog(folder);
    EXPECT_EQ(entriesOf(common.path()), std::vector<std::string>{"QuorvanRemote_Prev.log"});
    common.write("QuorvanRemote.log", "run 2\n");
    startup::rotateLog(folder);
    EXPECT_EQ(readFile(common.file("QuorvanRemote_Prev.log")), "run 2\n");
    EXPECT_EQ(entriesOf(common.path()), std::vector<std::string>{"QuorvanRemote_Prev.log"});
}

TEST(StartupLog, QtMessagesAreLoggedWithTheirKindAndHandedOn)
{
    // Qt's messages go to the log file at once: a private log file behind a captured log.
    TempDir folder;
    CapturedLog capture;
    ASSERT_EQ(Logger::openFile(CString(folder.file("run.log").c_str()), false), 0);
    struct Case
    {
        QtMsgType type;
        const char* message;
        const char* line; // null: dropped
    };
    const Case cases[] = {
        {QtWarningMsg, "careful", "QtWarningMsg: careful\r\n"},
        {QtCriticalMsg, "broken", "QtCriticalMsg: broken\r\n"},
        {QtDebugMsg, "Language: \"default\"", "Language: \"default\"\r\n"},
        {QtInfoMsg, "fyi", "fyi\r\n"},
        {QtWarningMsg, "libpng warning: iCCP: known incorrect sRGB profile", nullptr},
        {QtWarningMsg, "qt.network.ssl: QSslSocket: cannot call unresolved function DH_free", nullptr},
    };
    static std::vector<std::string> handedOn;
    handedOn.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { handedOn.push_back(message.toStdString()); });
    startup::installMessageHandler();
    std::string expectedLog;
    std::vector<std::string> expectedHandedOn;
    for (const Case& c : cases) {
        startup::messageOutput(c.type, QMessageLogContext(), QString::fromUtf8(c.message));
        if (c.line) {
            expectedLog += c.line;
            expectedHandedOn.push_back(c.message);
        }
        // Each line is the milliseconds since the previous one, a colon and the text.
        std::string logged = readFile(folder.file("run.log"));
        std::string texts;
        for (size_t at = 0; at < logged.size();) {
            const size_t colon = logged.find(':', at);
            const size_t end = logged.find('\n', at);
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(logged.find_first_not_of("0123456789", at), colon) << logged;
            texts += logged.substr(colon + 1, end - colon);
            at = end + 1;
        }
        EXPECT_EQ(texts, expectedLog) << c.message;
        EXPECT_EQ(handedOn, expectedHandedOn) << c.message;
    }
    qInstallMessageHandler(before);
}

TEST(StartupCache, EmptiedAtStart)
{
    TempDir common;
    common.makeFolder("cache");
    common.write("cache/a.pbca", "x");
    common.write("cache/b.pbca", "y");
    common.write("keep.ini", "z");
    startup::emptyCacheFolder(QString::fromStdString(common.path()) + QLatin1Char('/'));
    EXPECT_EQ(entriesOf(common.file("cache")), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(common.path()), (std::vector<std::string>{"cache", "keep.ini"}));
    // A missing folder is no error.
    TempDir empty;
    startup::emptyCacheFolder(QString::fromStdString(empty.path()) + QLatin1Char('/'));
}

// A test that started the program drives the process it started: a window of the same
// name shown by another process (another copy of the program, the one a start may hand over
// to) is never taken for it. Here the other process is the test itself, and the started one
// a process that shows no window.
TEST(ProgramWindow, AnotherProcessesWindowIsNotTheStartedOnes)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget other;
    other.setWindowTitle(QStringLiteral("Quorvan Remote (ver. of another process)"));
    ASSERT_TRUE(showAndWait(&other));
    const QString name = QStringLiteral("^Quorvan Remote \\(ver\\. of another process");
    ASSERT_FALSE(xVisibleWindows(name, QCoreApplication::applicationPid()).isEmpty())
        << "xdotool does not find the test's own window";
    QProcess started;
    started.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(started.waitForStarted(30000));
    EXPECT_EQ(waitForXWindow(started, name, 3000), QString());
    started.kill();
    started.waitForFinished(30000);
}

// The executable started as a user starts it: a fresh home folder, the test's X display.
class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        home = std::make_unique<TempDir>();
        // The program checks for updates at its maker's address at start; the tests stay
        // off the outside network.
        const QString common = QString::fromStdString(home->path()) + QStringLiteral("/.local/share/Quorvan/Common");
        ASSERT_TRUE(QDir().mkpath(common));
        QFile ini(common + QStringLiteral("/QuorvanRemote2.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Preferences]\nGeneral\\CheckForUpdates=false\n");
    }

    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    void start(const QByteArray& display, const QStringList& extraEnv = {})
    {
        QProcessEnvironment env = programEnvironment(QString::fromStdString(home->path()));
        for (const QString& entry : extraEnv)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(home->path()));
        // Keys an earlier test left held on this display would swallow this one's presses.
        ASSERT_TRUE(xReleaseHeldKeys(display));
        process.start(programPath(), QStringList());
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    QStringList findWindows(const QByteArray& display, const QString& name) { return xVisibleWindows(name, 0, display); }

    QString waitForWindow(const QByteArray& display, const QString& name)
    {
        return waitForXWindow(process, name, 120000, display);
    }

    // Waits until the X window `id` has the keyboard focus, which the program gives its main
    // window once it is mapped. A key sent before then reaches a window that is not yet
    // active, and the window's shortcuts ignore it.
    bool waitForFocus(const QByteArray& display, const QString& id)
    {
        return waitWhileRunning(process, [&] { return xFocusedWindow(display) == id; }, 120000);
    }

    // Keys for the focused window, pressed and released on the X server's test keyboard.
    // Aimed at a window (xdotool's --window), each key would go there only while that
    // window has the focus: the release of a key that closes the window or opens another
    // would be a message to a window, never a release on the keyboard, and the key would
    // stay held for every later test on this display.
    static bool focusedKeys(const QByteArray& display, const QString& keys)
    {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}, nullptr, display);
    }

    QString commonFile(const char* name) const
    {
        return QString::fromStdString(home->path()) + QStringLiteral("/.local/share/Quorvan/Common/") +
               QString::fromLatin1(name);
    }

    std::unique_ptr<TempDir> home;
    QProcess process;
};

TEST_F(Program, ShowsItsMainWindowAndQuitsCleanlyWhenClosedOrQuit)
{
    const QByteArray display = qgetenv("DISPLAY");
    for (int run = 1; run <= 4; ++run) {
        start(display);
        const QString id = waitForWindow(display, QStringLiteral("^Quorvan Remote \\(ver\\. "));
        ASSERT_FALSE(id.isEmpty()) << "run " << run << ": no main window; output:\n"
                                   << process.readAllStandardError().toStdString();
        if (run == 1) {
            // The live-view host draws in the main window: its surface shows the window without
            // a camera, the 18-percent grey, as the X server has it (read by ImageMagick).
            const QString shot = QString::fromStdString(home->path()) + QStringLiteral("/mainwindow.png");
            const auto greyShare = [&] {
                if (runTool(QStringLiteral("import"), {QStringLiteral("-display"), QString::fromLatin1(display),
                                                       QStringLiteral("-window"), id, shot}) != 0)
                    return 0.0;
                const QImage image(shot);
                // The live view is the left part of the window, under the tool bar; its status
                // text lies in its middle, below this band.
                const QRect area(image.width() / 20, image.height() / 5, image.width() / 4, image.height() / 6);
                int grey = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QRgb p = image.pixel(x, y);
                        grey += std::abs(qRed(p) - 117) <= 2 && std::abs(qGreen(p) - 117) <= 2 &&
                                std::abs(qBlue(p) - 117) <= 2;
                    }
                return area.isEmpty() ? 0.0 : double(grey) / (area.width() * area.height());
            };
            QElapsedTimer drawn;
            drawn.start();
            double share = 0;
            while ((share = greyShare()) < 0.9 && drawn.elapsed() < 60000)
                process.waitForFinished(200);
            EXPECT_GE(share, 0.9) << "the live view's grey does not fill its part of the window";
            // Drawn and idle with no camera, the program has loaded no OpenGL driver (a DRI
            // driver, or the LLVM of Mesa's software renderer): the live view's resting
            // picture is painted without it, and the start's check that OpenGL works ran in
            // a process of its own.
            QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
            ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
            const QByteArray mapped = maps.readAll();
            EXPECT_FALSE(mapped.contains("_dri.so")) << "a DRI driver is mapped";
            EXPECT_FALSE(mapped.contains("libLLVM")) << "LLVM is mapped";
            if (const QByteArray dir = qgetenv("QR_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(dir));
                QFile::remove(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("program-mainwindow.png")));
                QFile::copy(shot, QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("program-mainwindow.png")));
            }
        }
        // The first run is closed as a window manager closes it, the second quits from the
        // keyboard (the Quit shortcut), the third is told to end as a logout or `kill` does
        // (SIGTERM), the fourth is closed as the first while the photo browser's modal
        // window lies over it (a close that Qt drops unless the window acts on it): all end
        // the same way.
        if (run == 1) {
            ASSERT_TRUE(xCloseWindow(id.toULong(), display));
        } else if (run == 4) {
            ASSERT_TRUE(waitForFocus(display, id));
            ASSERT_TRUE(focusedKeys(display, QStringLiteral("ctrl+b")));
            ASSERT_TRUE(waitWhileRunning(process, [&] {
                return !xVisibleWindows(QStringLiteral("^Photo browser$"), process.processId(), display).isEmpty();
            }, 120000)) << "Ctrl+B did not open the photo browser";
            ASSERT_TRUE(xCloseWindow(id.toULong(), display));
        } else if (run == 3) {
            ASSERT_TRUE(waitForFocus(display, id));
            ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
        } else {
            ASSERT_TRUE(waitForFocus(display, id));
            ASSERT_TRUE(focusedKeys(display, QStringLiteral("ctrl+q")));
        }
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

        // The log ends with the normal-exit marker; the first run's log became the previous one.
        const std::string log = fileText(commonFile("QuorvanRemote.log"));
        EXPECT_NE(log.find("QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST\n", log.size() > 60 ? log.size() - 60 : 0),
                  std::string::npos)
            << log;
        EXPECT_EQ(QFile::exists(commonFile("QuorvanRemote_Prev.log")), run >= 2);
        const QString ini = commonFile("QuorvanRemote2.ini");
        EXPECT_NE(iniValue(ini, "General", "Geometry"), "<missing>");
        EXPECT_EQ(iniValue(ini, "Panels", "State\\7"), "false");
    }
}

// The main window's shortcuts once the photo browser has closed, typed as a user types
// them: each key goes to whatever window holds the X input focus, none is aimed at a window.
// Ctrl+B opens the browser, Escape closes it, Ctrl+B opens it again, and after the second
// close Ctrl+Q ends the program. Without a window manager nobody hands the focus back when
// the browser's window goes away; with one (openbox, where installed), the manager does.
TEST_F(Program, ShortcutsWorkAfterThePhotoBrowserCloses)
{
    struct Case
    {
        const char* name;
        const char* windowManager;
    };
    const Case cases[] = {{"without a window manager", nullptr}, {"under openbox", "openbox"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.windowManager && runTool(QStringLiteral("which"), {QString::fromLatin1(c.windowManager)}) != 0) {
            std::cout << c.windowManager << " is not installed: the case " << c.name << " is left out" << std::endl;
            continue;
        }
        QProcess xvfb;
        std::string why;
        const QByteArray display = startOwnXvfb(xvfb, QStringLiteral("1600x1200"), {}, &why);
        if (why == "Xvfb does not start")
            GTEST_SKIP() << why;
        ASSERT_FALSE(display.isEmpty()) << why;
        QProcess manager;
        if (c.windowManager) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
            env.insert(QStringLiteral("HOME"), QString::fromStdString(home->path()));
            manager.setProcessEnvironment(env);
            manager.start(QString::fromLatin1(c.windowManager), QStringList());
            ASSERT_TRUE(manager.waitForStarted(30000));
        }
        const auto typeKey = [&](const char* key) {
            return xdotool({QStringLiteral("key"), QString::fromLatin1(key)}, nullptr, display);
        };
        const auto browserWindow = [&] {
            return xVisibleWindows(QStringLiteral("^Photo browser$"), process.processId(), display).value(0);
        };

        start(display);
        const QString mainId = waitForWindow(display, QStringLiteral("^Quorvan Remote \\(ver\\. "));
        ASSERT_FALSE(mainId.isEmpty()) << process.readAllStandardError().toStdString();
        ASSERT_TRUE(waitForFocus(display, mainId));
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(typeKey("ctrl+b"));
            QString browserId;
            ASSERT_TRUE(waitWhileRunning(process, [&] { return !(browserId = browserWindow()).isEmpty(); }, 120000))
                << "Ctrl+B did not open the photo browser; the focus is on " << xFocusedWindow(display).toStdString();
            ASSERT_TRUE(waitForFocus(display, browserId));
            // The browser that the shortcut brought back after a close, as the user sees it.
            if (const QByteArray dir = qgetenv("QR_SCREENSHOT_DIR"); round == 2 && !dir.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(dir));
                xScreenPixels(QRect(), display)
                    .save(QDir(QString::fromLocal8Bit(dir))
                              .filePath(QStringLiteral("shortcuts-browser-reopened-%1.png")
                                            .arg(QString::fromLatin1(c.windowManager ? c.windowManager : "no-wm"))));
            }
            ASSERT_TRUE(typeKey("Escape"));
            ASSERT_TRUE(waitWhileRunning(process, [&] { return browserWindow().isEmpty(); }, 120000))
                << "Escape did not close the photo browser";
        }
        ASSERT_TRUE(typeKey("ctrl+q"));
        EXPECT_TRUE(process.waitForFinished(120000))
            << "Ctrl+Q did not end the program; the focus is on " << xFocusedWindow(display).toStdString()
            << ", the main window is " << mainId.toStdString();
        EXPECT_EQ(process.exitCode(), 0);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
        if (c.windowManager) {
            manager.terminate();
            manager.waitForFinished(30000);
        }
        xvfb.terminate();
        xvfb.waitForFinished(30000);
    }
}

// A second start on another display (another X session, a remote desktop) opens its own
// window there and keeps running beside the first, with a log of its own and without
// taking the first's running log for a crashed run's; a start on the first display still
// hands over to the copy there and ends.
TEST_F(Program, SecondStartOnAnotherDisplayOpensItsWindowThere)
{
    QProcess xvfb;
    std::string why;
    const QByteArray other = startOwnXvfb(xvfb, QStringLiteral("1280x1024"), {}, &why);
    if (why == "Xvfb does not start")
        GTEST_SKIP() << why;
    ASSERT_FALSE(other.isEmpty()) << why;
    const QByteArray display = qgetenv("DISPLAY");
    const QString mainName = QStringLiteral("^Quorvan Remote \\(ver\\. ");
    start(display);
    const QString firstId = waitForWindow(display, mainName);
    ASSERT_FALSE(firstId.isEmpty()) << process.readAllStandardError().toStdString();

    const auto startAnother = [&](QProcess& copy, const QByteArray& on) {
        QProcessEnvironment env = programEnvironment(QString::fromStdString(home->path()));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(on));
        copy.setProcessEnvironment(env);
        copy.setWorkingDirectory(QString::fromStdString(home->path()));
        copy.start(programPath(), QStringList());
        return copy.waitForStarted(30000);
    };
    QProcess second;
    ASSERT_TRUE(startAnother(second, other));
    const QString secondId = waitForXWindow(second, mainName, 120000, other);
    EXPECT_FALSE(secondId.isEmpty()) << "no main window on " << other.constData() << "; the start "
                                     << (second.state() == QProcess::NotRunning
                                             ? "ended with " + std::to_string(second.exitCode())
                                             : std::string("runs, showing: ") +
                                                   xProcessWindows(second.processId(), other).join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(findWindows(display, QStringLiteral("^Quorvan Remote ended unexpectedly$")).isEmpty());
    EXPECT_TRUE(findWindows(other, QStringLiteral("^Quorvan Remote ended unexpectedly$")).isEmpty());

    // A start on the first display wakes the copy there and ends without a window.
    QProcess third;
    ASSERT_TRUE(startAnother(third, display));
    ASSERT_TRUE(third.waitForFinished(120000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(findWindows(display, mainName), QStringList{firstId});

    // Each copy ends on its own and marks its own log.
    if (!secondId.isEmpty()) {
        EXPECT_TRUE(xCloseWindow(secondId.toULong(), other));
    }
    EXPECT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    ASSERT_TRUE(xCloseWindow(firstId.toULong(), display));
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    for (const char* log : {"QuorvanRemote.log", "QuorvanRemote_2.log"})
        EXPECT_NE(fileText(commonFile(log)).find("QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST"), std::string::npos) << log;
    EXPECT_FALSE(QFile::exists(commonFile("QuorvanRemote_Prev.log")));
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(30000);
    }
    xvfb.terminate();
    xvfb.waitForFinished(30000);
}

// A second start on the same display says in one line what became of it: with the same
// environment the running copy takes it over and comes to the front; with other settings
// (or another mocked USB bus) it cannot, and the start says to quit that copy first. The
// running copy goes on either way.
TEST_F(Program, SecondStartOnTheSameDisplaySaysWhatItDid)
{
    const QByteArray display = qgetenv("DISPLAY");
    const QString mainName = QStringLiteral("^Quorvan Remote \\(ver\\. ");
    start(display);
    const QString firstId = waitForWindow(display, mainName);
    ASSERT_FALSE(firstId.isEmpty()) << process.readAllStandardError().toStdString();
    TempDir otherSettings;
    struct Case
    {
        const char* what;
        QStringList env;
        int rc;
        QByteArray out;
        QByteArray err;
    };
    const Case cases[] = {
        {"same environment", {}, 0,
         "Quorvan Remote already runs on this display: its window was brought to the front.\n", ""},
        {"other settings", {QStringLiteral("XDG_DATA_HOME=") + QString::fromStdString(otherSettings.path())}, 1, "",
         "Quorvan Remote already runs on this display in another environment"},
    };
    for (const Case& c : cases) {
        QProcess second;
        QProcessEnvironment env = programEnvironment(QString::fromStdString(home->path()));
        for (const QString& entry : c.env)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(QString::fromStdString(home->path()));
        second.start(programPath(), QStringList());
        ASSERT_TRUE(second.waitForStarted(30000)) << c.what;
        ASSERT_TRUE(second.waitForFinished(120000)) << c.what;
        const QByteArray out = second.readAllStandardOutput();
        const QByteArray err = second.readAllStandardError();
        EXPECT_EQ(second.exitCode(), c.rc) << c.what << ": " << err.toStdString();
        if (c.out.isEmpty())
            EXPECT_EQ(out, QByteArray()) << c.what;
        else
            EXPECT_EQ(out, c.out) << c.what;
        if (!c.err.isEmpty()) {
            EXPECT_TRUE(err.startsWith(c.err)) << c.what << ": " << err.toStdString();
            EXPECT_TRUE(err.contains("quit it first")) << c.what << ": " << err.toStdString();
            EXPECT_EQ(err.count('\n'), 1) << c.what << ": " << err.toStdString();
        }
        EXPECT_EQ(process.state(), QProcess::Running) << c.what;
    }
    EXPECT_EQ(findWindows(display, mainName), QStringList{firstId});
    ASSERT_TRUE(xCloseWindow(firstId.toULong(), display));
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
}

// A run killed before its end leaves no normal-exit marker: the next start offers to report
// it, and once the offer is declined the program starts as usual.
TEST_F(Program, StartAfterAKilledRunOffersABugReport)
{
    const QByteArray display = qgetenv("DISPLAY");
    start(display);
    ASSERT_FALSE(waitForWindow(display, QStringLiteral("^Quorvan Remote \\(ver\\. ")).isEmpty());
    process.kill();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(fileText(commonFile("QuorvanRemote.log")).find("QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST"),
              std::string::npos);

    start(display);
    const QString prompt = waitForWindow(display, QStringLiteral("^Quorvan Remote ended unexpectedly$"));
    ASSERT_FALSE(prompt.isEmpty()) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(findWindows(display, QStringLiteral("^Quorvan Remote \\(ver")).isEmpty());
    ASSERT_TRUE(xCloseWindow(prompt.toULong(), display));
    const QString id = waitForWindow(display, QStringLiteral("^Quorvan Remote \\(ver\\. "));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(xCloseWindow(id.toULong(), display));
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(iniValue(commonFile("QuorvanRemote2.ini"), "Preferences", "General\\AutoBugReport"), "false");
    // The killed run's log is kept as the previous one for the report.
    EXPECT_NE(fileText(commonFile("QuorvanRemote_Prev.log")).find("Quorvan Remote version"), std::string::npos);
}

// A display whose X server has no GLX, and Qt told to use no OpenGL integration (Mesa's EGL
// would otherwise stand in for the missing GLX): the program says that OpenGL is missing
// and ends.
// The server keeps running when its last client leaves (-noreset): the window search below
// connects and disconnects every 50 ms, and a server that resets after such a search drops
// the program's connection if it arrives during the reset.
TEST_F(Program, WithoutOpenGlSaysSoAndQuits)
{
    QProcess xvfb;
    std::string why;
    const QByteArray display =
        startOwnXvfb(xvfb, QStringLiteral("800x600"), {QStringLiteral("-extension"), QStringLiteral("GLX")}, &why);
    if (why == "Xvfb does not start")
        GTEST_SKIP() << why;
    ASSERT_FALSE(display.isEmpty()) << why;

    start(display, {QStringLiteral("QT_XCB_GL_INTEGRATION=none")});
    const QString id = waitForWindow(display, QStringLiteral("^Quorvan Remote$"));
    ASSERT_FALSE(id.isEmpty()) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(findWindows(display, QStringLiteral("^Quorvan Remote \\(ver")).isEmpty());
    ASSERT_TRUE(xCloseWindow(id.toULong(), display));
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 1);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find("needs OpenGL"), std::string::npos) << err;
    const std::string log = fileText(commonFile("QuorvanRemote.log"));
    EXPECT_NE(log.find("needs OpenGL"), std::string::npos);
    EXPECT_NE(log.find("QUORVAN_REMOTE_NORMAL_EXIT_MAGIC_DUST"), std::string::npos);
    xvfb.terminate();
    xvfb.waitForFinished(30000);
}

} // namespace
