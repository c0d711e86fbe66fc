#pragma once
// The fixture of the whole-program tests: the program started as a user would with a fresh
// home folder, our PTP/IP test camera and a rail emulator on a pseudo-terminal, a twin of its
// main window and photo browser in this process that says where to click, and the reads of
// the X screen that check what each step caused.
#include "balloonlabel.h"
#include "qt/cmainwindow.h"
#include "qt/cphotobrowserwindow.h"
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cfocusbracketing.h"
#include "qt/tools/toolregistry.h"
#include "qt/tools/tooltext.h"
#include "ui_ccamerasettings.h"
#include "ui_cfocusbracketing.h"

#include "cbrowsermain.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "sources/cpb_ds_album.h"
#include "view/cpbv_modelrendererabstract.h"
#include "widgets/cmenu.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cpopover.h"

#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "network/cserverlist.h"
#include "utilities/ctranslatorqt.h"

#include "support/accessibletree.h"
#include "support/apptest.h"
#include "support/camerabench.h"
#include "support/cntcorefixture.h"
#include "support/hostsupport.h"
#include "support/nikonlvframes.h"
#include "support/panelbench.h"
#include "support/programwindow.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"
#include "support/xinput.h"
#include "steppers/tmclptyresponder.h"
#include "wft/cwftpacket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include <unistd.h>
#include <vector>

namespace {

// The program's window is given this place and size, as a user drags it; the next start
// must restore them.
// (Qt keeps a restored window's title bar on the screen: the top stays clear.)
const QRect kWindow(40, 40, 1400, 1080);

// The camera's live-view picture: four flat quarters, none bright enough to be marked as
// overexposed, so their middles are the same on the screen as in the file.
constexpr int kLvWidth = 640;
constexpr int kLvHeight = 424;
// The camera's live view delivers at most this many frames a second, as a body in dim light
// or on a slow link does (a real body's ceiling is about 30). Each frame costs the program
// its decoding and a draw by the software renderer under the sanitizers: the frames a body
// without a ceiling would serve as fast as asked took a processor of the two a test run may
// have, and every other step waited behind them. No step reads more than a few frames.
constexpr double kLvFrameRate = 10;
const QRgb kQuarters[4] = {qRgb(200, 60, 60), qRgb(60, 170, 60), qRgb(60, 70, 200), qRgb(190, 180, 60)};
// djpeg and the live view's decoder differ by a level or two; the scaling to the window
// blends only near the edges, far from where the quarters are sampled.
constexpr int kPixelTolerance = 12;

// The twin of the program's photo browser lies all but its corner beyond the screen's
// bottom right, clear of the program's windows and of every click.
const QPoint kTwinBrowserAt(1560, 1160);
// The shots' size (shotPicture), which the merged stack keeps.
const QSize kShotSize(480, 320);

// How many pixels of two pictures of one area differ by more than `levels` in a channel.
int differingPixels(const QImage& a, const QImage& b, int levels = 40)
{
    if (a.size() != b.size())
        return std::max(a.width() * a.height(), b.width() * b.height());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differing += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                   std::abs(qBlue(p) - qBlue(q))})
                         > levels;
        }
    return differing;
}

// The spread (standard deviation) of a picture's grey levels: a flat area has none, the
// thumbnail of a shot (a checkered band over colour ramps) a lot.
double greySpread(const QImage& image)
{
    double sum = 0, squares = 0;
    const double n = double(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double g = qGray(image.pixel(x, y));
            sum += g;
            squares += g * g;
        }
    return n > 0 ? std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n))) : 0.0;
}

QByteArray ppmOf(const QImage& image)
{
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(image.width()).arg(image.height()).toLatin1();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            ppm += char(qRed(p));
            ppm += char(qGreen(p));
            ppm += char(qBlue(p));
        }
    return ppm;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::vector<uint8_t> readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The picture djpeg decodes from a JPEG file (its PPM output read by Qt).
QImage djpeg(const QString& jpeg, const QString& ppm)
{
    if (runTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), QStringLiteral("-outfile"), ppm, jpeg}) != 0)
        return {};
    return QImage(ppm).convertToFormat(QImage::Format_RGB32);
}

// A JPEG of the picture, compressed by cjpeg without colour subsampling.
std::vector<uint8_t> cjpeg(const QImage& picture, const QString& folder, const QString& name)
{
    const QString ppm = folder + QLatin1Char('/') + name + QStringLiteral(".ppm");
    const QString jpeg = folder + QLatin1Char('/') + name + QStringLiteral(".jpg");
    if (!writeBytes(ppm, ppmOf(picture)))
        return {};
    if (runTool(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("92"), QStringLiteral("-sample"),
                                          QStringLiteral("1x1"), QStringLiteral("-outfile"), jpeg, ppm})
        != 0)
        return {};
    return readBytes(jpeg);
}

QImage quartersPicture()
{
    QImage picture(kLvWidth, kLvHeight, QImage::Format_RGB32);
    for (int y = 0; y < kLvHeight; ++y)
        for (int x = 0; x < kLvWidth; ++x)
            picture.setPixel(x, y, kQuarters[(y < kLvHeight / 2 ? 0 : 2) + (x < kLvWidth / 2 ? 0 : 1)]);
    return picture;
}

// A photo of the scene for the n-th shot: a textured picture whose sharp band moves with n,
// as a focus stack's frames do.
QImage shotPicture(uint32_t n)
{
    QImage picture(480, 320, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const bool sharp = std::abs(y - int(40 + 60 * (n % 5))) < 30;
            const int check = sharp ? (((x / 4) + (y / 4)) % 2 ? 200 : 50) : 125;
            picture.setPixel(x, y, qRgb(check, (x * 255) / picture.width(), (y * 255) / picture.height()));
        }
    return picture;
}

// The image files of a folder, sorted.
QStringList imagesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
}

QStringList foldersIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

class WholeRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        for (const char* tool : {"xdotool", "xprop", "cjpeg", "djpeg", "dbus-daemon"})
            if (runTool(QStringLiteral("which"), {QString::fromLatin1(tool)}) != 0)
                GTEST_SKIP() << tool << " is not installed";
        display = qgetenv("DISPLAY");
        home = std::make_unique<TempDir>();
        scratch = QString::fromStdString(home->makeFolder("scratch"));
        // The program's Qt widgets are read through the accessibility bus of this test.
        accessibilityBus = std::make_unique<AccessibilityBus>(QString::fromStdString(home->path()) + QStringLiteral("/a11y"));
        ASSERT_EQ(accessibilityBus->error().toStdString(), "");
        shots = QString::fromStdString(home->makeFolder("shots"));

        // The camera: a Nikon body (or a Canon body) on loopback whose live view shows the
        // four quarters and whose shots are real JPEG photos.
        liveViewJpeg = cjpeg(quartersPicture(), scratch, QStringLiteral("liveview"));
        ASSERT_FALSE(liveViewJpeg.empty()) << "cjpeg failed";
        liveViewReference = djpeg(scratch + QStringLiteral("/liveview.jpg"), scratch + QStringLiteral("/liveview-djpeg.ppm"));
        ASSERT_EQ(liveViewReference.size(), QSize(kLvWidth, kLvHeight));
        for (uint32_t n = 0; n < 5; ++n) {
            shotJpegs.push_back(cjpeg(shotPicture(n), scratch, QStringLiteral("shot%1").arg(n)));
            ASSERT_FALSE(shotJpegs.back().empty());
        }
        camera.setPersonality(personality);
        // Every frame is the same picture: its bytes are made once, not at each frame (a
        // Canon viewfinder's histogram decodes the picture).
        if (canon()) {
            camera.setLiveViewFrame([frame = PtpIpResponder::canonViewfinderData(liveViewJpeg)](uint32_t) { return frame; });
        } else {
            camera.addExposureSettings();
            camera.setLiveViewFrame([frame = qrtest::nikonNewFrame(qrtest::nikonWholeFrame(kLvWidth, kLvHeight), 384, liveViewJpeg)](
                                        uint32_t) { return frame; });
        }
        camera.setCaptureImage([this](uint32_t n) { return shotJpegs[n % shotJpegs.size()]; });
        camera.setLiveViewFrameRate(kLvFrameRate);
        // A body answers on its type's port (PTP/IP's for both makers), the only one the
        // Network cameras window lets a user give it; an address of loopback's own for this run keeps other runs on
        // the machine off it.
        for (uint32_t attempt = 0; attempt < 64 && cameraAddress.isEmpty(); ++attempt) {
            const uint32_t n = uint32_t(::getpid()) * 64 + attempt;
            const QString address = QStringLiteral("127.%1.%2.%3").arg((n >> 16) % 250 + 3).arg((n >> 8) & 255).arg((n & 255) | 1);
            if (!camera.start(address.toLatin1().constData(), kWftDefaultPort))
                continue;
            // A Canon body describes itself over HTTP on its address too.
            if (canon() && !camera.serveCanonDescription()) {
                camera.stop();
                continue;
            }
            cameraAddress = address;
        }
        ASSERT_FALSE(cameraAddress.isEmpty()) << "no loopback address with a free port " << kWftDefaultPort;
        ASSERT_TRUE(rail.ok()) << "no pseudo-terminal for the rail";

        // A twin of the program's core and main window in this process: it lays the same
        // windows out at the same size. Where a test does not make the camera's entry in the
        // Network cameras window itself, the twin's server list writes the entry as the
        // program stores it.
        runtime = std::make_unique<qrtest::CoreRuntime>();
        CByteArray stored;
        if (!entryMadeInWindow) {
            CServerListInfo entry = qrtest::serverEntry("Bench camera", cameraAddress.toLatin1().constData(), camera.port(), canon() ? stCanonWft : stNikonWifi, true);
            ASSERT_EQ(runtime->factory->serverList->addServer(entry), ZQ_OK);
            stored = CSettings(false).value(CServerList::kSettingsKey, ZQVariant(CByteArray())).toByteArray();
            ASSERT_GT(stored.getSize(), 4u);
        }
        controllers = runtime->createRootSet();
        ASSERT_TRUE(controllers);
        // The twin's texts are the program's English, as wide as the program's.
        ASSERT_EQ(useProgramEnglish(), "");
        english = std::make_unique<ScopedTranslator>(&translator);
        toolpanels::registerBuiltPanels();
        twin = std::make_unique<CMainWindow>(nullptr);
        twin->setAttribute(Qt::WA_DontShowOnScreen);
        twin->setControllers(controllers);
        twin->resize(kWindow.size());
        twin->show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();

        // The fresh home's settings: no update check (the tests stay off the outside
        // network) and the rail's port, which no window edits: the user enables a port by
        // naming it in the settings file; and the camera's entry unless the test makes it.
        // Everything else is the program's default: the shots are taken into the camera's
        // buffer and land on the computer, and one focus step of the rail is 100 microsteps.
        common = QString::fromStdString(home->path()) + QStringLiteral("/.local/share/Quorvan/Common");
        ASSERT_TRUE(QDir().mkpath(common));
        {
            QSettings ini(common + QStringLiteral("/QuorvanRemote2.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Preferences/General/CheckForUpdates"), false);
            if (!entryMadeInWindow)
                ini.setValue(QString::fromLatin1(CServerList::kSettingsKey),
                             QByteArray(static_cast<const char*>(stored.getData()), int(stored.getSize())));
            ini.setValue(QStringLiteral("Preferences/Trinamic/EnabledPorts"), QString::fromStdString(rail.path()));
            ini.sync();
            ASSERT_EQ(ini.status(), QSettings::NoError);
        }
        pictures = QString::fromStdString(home->path()) + QStringLiteral("/Pictures");
    }

    void TearDown() override
    {
        // What the screen showed when a step failed.
        if (HasFailure() && running() && !window.isNull())
            saveStep(QStringLiteral("failed"), QRect(0, 0, 1600, 1200));
        // And the program's log and settings beside it.
        if (const QByteArray dir = qgetenv("QR_SCREENSHOT_DIR"); HasFailure() && !dir.isEmpty()) {
            const QString copy = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("wholeroad-failed.log"));
            QFile::remove(copy);
            QFile::copy(common + QStringLiteral("/QuorvanRemote.log"), copy);
            const QString settingsCopy = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("wholeroad-failed.ini"));
            QFile::remove(settingsCopy);
            QFile::copy(common + QStringLiteral("/QuorvanRemote2.ini"), settingsCopy);
        }
        // A program that ended on its own before the test was done: how it ended and what it
        // said last (a sanitizer's report, a toolkit's fatal message).
        if (HasFailure() && started && !quitting && process.state() == QProcess::NotRunning)
            ADD_FAILURE() << howItEnded();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
        twin.reset();
        english.reset();
        controllers.reset();
        runtime.reset();
        camera.stop();
    }

    void start()
    {
        QProcessEnvironment env = programEnvironment(QString::fromStdString(home->path()));
        for (const auto& [name, value] : extraEnvironment) {
            const QString before = env.value(name);
            // Sanitizer options add to those the environment has.
            env.insert(name, name == QStringLiteral("ASAN_OPTIONS") && !before.isEmpty() ? before + QLatin1Char(':') + value : value);
        }
        accessibilityBus->addTo(env);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(home->path()));
        // Keys an earlier test left held on this display would swallow this one's presses.
        ASSERT_TRUE(xReleaseHeldKeys());
        quitting = false;
        started = false;
        errorOutput.clear();
        process.start(programPath(), QStringList());
        ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
        started = true;
        accessibles = std::make_unique<AccessibleTree>(*accessibilityBus, process.processId());
    }

    // The program's Qt widget that the query asks for, read through the accessibility bus,
    // once the program shows it. When it never does, the test fails with the screen saved as
    // the step "no-<step>" and the program's accessible objects listed, and nothing is found:
    // a test never clicks a guessed place.
    std::optional<AccessibleNode> accessible(const AccessibleQuery& query, const QString& step)
    {
        std::optional<AccessibleNode> found;
        if (!waitFor([&] { return (found = accessibles->find(query)).has_value(); }))
            notShown(query, step, "shows no");
        return found;
    }

    // Clicks the middle of the program's widget that the query asks for (as accessible()
    // finds it) once it is enabled; false, with the failure of accessible(), when it never is.
    bool clickAccessible(const AccessibleQuery& query, const QString& step)
    {
        const std::optional<AccessibleNode> found = enabledAccessible(query, step);
        return found && click(found->rect.center());
    }

    // The program's widget that the query asks for, once it shows it enabled; none, with the
    // failure of accessible(), when it never does.
    std::optional<AccessibleNode> enabledAccessible(const AccessibleQuery& query, const QString& step)
    {
        std::optional<AccessibleNode> found;
        if (!waitFor([&] {
                found = accessibles->find(query);
                return found && found->has(AccessibleState::Enabled);
            })) {
            notShown(query, step, found ? "shows only a disabled" : "shows no");
            return std::nullopt;
        }
        return found;
    }

    void notShown(const AccessibleQuery& query, const QString& step, const char* how)
    {
        saveStep(QStringLiteral("no-") + step, QRect(0, 0, 1600, 1200));
        ADD_FAILURE() << "the program " << how << " " << query.describe() << " (screen saved as no-" << step.toStdString()
                      << "); the reader: " << accessibles->error().toStdString() << "; the program's objects:\n"
                      << AccessibleTree::dump(accessibles->read()).toStdString();
    }

    // The program's window (a message box) that shows the text `text` (mnemonic marks, which
    // an accessible name leaves out, removed) with push buttons named `buttons` (each English
    // key's text, in any order), read through the accessibility bus, once it shows. When it
    // never does, the test fails with the screen saved as the step "no-<step>" and the
    // program's accessible objects listed, and nothing is found.
    std::optional<AccessibleNode> messageShown(const QString& text, const std::vector<const char*>& buttons, const QString& step)
    {
        const QString wanted = withoutMnemonic(text);
        QStringList wantedButtons;
        for (const char* key : buttons)
            wantedButtons << englishText(key);
        wantedButtons.sort();
        std::optional<AccessibleNode> box;
        waitFor([&] {
            const std::vector<AccessibleNode> nodes = accessibles->read();
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i].depth != 1 || !nodes[i].has(AccessibleState::Showing))
                    continue;
                bool reads = false;
                QStringList named;
                for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > 1; ++j) {
                    if (!nodes[j].has(AccessibleState::Showing))
                        continue;
                    reads = reads || (nodes[j].role == QLatin1String("label") && nodes[j].name == wanted);
                    if (nodes[j].role == QLatin1String("push button"))
                        named << nodes[j].name;
                }
                named.sort();
                if (reads && named == wantedButtons) {
                    box = nodes[i];
                    return true;
                }
            }
            return false;
        });
        if (!box)
            notShown({QString(), QStringLiteral("label"), wanted}, step,
                     ("shows no window with the buttons \"" + wantedButtons.join(QStringLiteral("\", \"")).toStdString() + "\" and the").c_str());
        return box;
    }

    // The English text of a key, as the program shows it (mnemonic marks, which an
    // accessible name leaves out, removed).
    static QString englishText(const char* key) { return withoutMnemonic(qtText(CApplication::translate(CString(key)))); }
    static QString withoutMnemonic(QString text)
    {
        static const QRegularExpression mark(QStringLiteral("&(.)"));
        return text.replace(mark, QStringLiteral("\\1"));
    }
    // The camera button as it asks for a camera (none connected).
    AccessibleQuery selectCamera() const { return {accessibleMainTitle(), QStringLiteral("push button"), englishText("CC_SelectCamera")}; }
    // The main window's title, as its accessible object is named.
    QString accessibleMainTitle() const { return twin->windowTitle(); }
    // The texts of the status bar's labels, left to right (the stack's folder, the count of
    // its shots, the mirror's state), read through the accessibility bus; empty while the
    // window has not published its status bar.
    QStringList statusBarTexts()
    {
        const std::vector<AccessibleNode> nodes = accessibles->read(accessibleMainTitle());
        const auto bar = std::find_if(nodes.begin(), nodes.end(),
                                      [](const AccessibleNode& node) { return node.role == QLatin1String("status bar"); });
        if (bar == nodes.end())
            return {};
        std::vector<AccessibleNode> labels;
        std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(labels), [&](const AccessibleNode& node) {
            return node.parent == bar->path && node.role == QLatin1String("label") && node.has(AccessibleState::Showing);
        });
        std::stable_sort(labels.begin(), labels.end(),
                         [](const AccessibleNode& a, const AccessibleNode& b) { return a.rect.left() < b.rect.left(); });
        QStringList texts;
        for (const AccessibleNode& label : labels)
            texts << label.name;
        return texts;
    }
    // Whether the tool bar's button of the action named by `key` is enabled, read through
    // the accessibility bus; none while no such button shows.
    std::optional<bool> toolButtonEnabled(const char* key)
    {
        const std::optional<AccessibleNode> button =
            accessibles->find({accessibleMainTitle(), QStringLiteral("push button"), englishText(key)});
        if (!button)
            return std::nullopt;
        return button->has(AccessibleState::Enabled);
    }


    // How the program ended, with the end of what it wrote to its error output.
    std::string howItEnded()
    {
        errorOutput += process.readAllStandardError();
        std::string how = process.exitStatus() == QProcess::CrashExit
                              ? "the program crashed"
                              : "the program ended with exit code " + std::to_string(process.exitCode());
        return how + "; the end of its error output:\n" + errorOutput.right(40000).toStdString();
    }

    // Quits the program from the keyboard and waits for its end. A program that outlasts
    // the bound (a shutdown waiting on something that never comes) leaves the stacks of its
    // threads in the test's output, where gdb is installed, and is killed.
    void quit()
    {
        quitting = true;
        ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+q")}));
        QElapsedTimer clock;
        clock.start();
        if (process.waitForFinished(kQuitLimitMs)) {
            // How close a quit comes to the bound, for a look at a loaded run's output.
            std::cout << "the program ended " << clock.elapsed() << " ms after the quit" << std::endl;
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << howItEnded();
            EXPECT_EQ(process.exitCode(), 0) << howItEnded();
            return;
        }
        printProgramStacks();
        const QString focused = xFocusedWindow();
        QByteArray tree;
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree);
        std::cout << "the display's windows:\n" << tree.toStdString() << std::endl;
        // The same keys once more: whether the first were lost on their way or the program
        // takes none now.
        keys(mainId, {QStringLiteral("ctrl+q")});
        const bool endedOnSecondKeys = process.waitForFinished(20000);
        std::cout << "the second ctrl+q " << (endedOnSecondKeys ? "ended the program" : "did not end the program either")
                  << std::endl;
        const QByteArray log = programLog();
        errorOutput += process.readAllStandardError();
        FAIL() << "the program did not end within " << kQuitLimitMs / 1000 << " s of the quit (the keys went to window "
               << focused.toStdString() << ", the main window is " << mainId.toStdString()
               << "); its log's end:\n"
               << log.right(4000).toStdString() << "\nthe end of its error output:\n"
               << errorOutput.right(4000).toStdString();
    }

    void printProgramStacks()
    {
        if (runTool(QStringLiteral("which"), {QStringLiteral("gdb")}) != 0) {
            std::cout << "gdb is not installed: no stacks of the program" << std::endl;
            return;
        }
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        // Besides the stacks, where the toolkit has its keys going: its active window, its
        // focus window and widget and its open popups, each with its class (by its vtable).
        QStringList arguments{QStringLiteral("-p"), QString::number(process.processId()), QStringLiteral("-batch"),
                              QStringLiteral("-ex"), QStringLiteral("thread apply all bt")};
        for (const char* name : {"QApplicationPrivate::active_window", "QGuiApplicationPrivate::focus_window",
                                 "QApplicationPrivate::focus_widget", "QApplicationPrivate::popupWidgets"}) {
            arguments << QStringLiteral("-ex") << QStringLiteral("echo %1:\\n").arg(QLatin1String(name))
                      << QStringLiteral("-ex") << QStringLiteral("p *(void**)&'%1'").arg(QLatin1String(name))
                      << QStringLiteral("-ex") << QStringLiteral("info symbol **(void***)&'%1'").arg(QLatin1String(name));
        }
        gdb.start(QStringLiteral("gdb"), arguments);
        // gdb reads every thread of a sanitizer build: that takes a while on a loaded machine.
        if (!gdb.waitForFinished(120000))
            gdb.kill();
        gdb.waitForFinished(10000);
        std::cout << "the program's threads:\n" << gdb.readAll().toStdString() << std::endl;
    }

    bool running() const { return process.state() == QProcess::Running; }

    // Waits on the program (or the condition's own source) until `done`, within the bound.
    bool waitFor(const std::function<bool()>& done, int ms = 90000) { return waitWhileRunning(process, done, ms); }

    // The program's visible windows (popups too, which have no name).
    QStringList programWindows() { return xProcessWindows(process.processId()); }

    QString waitForWindow(const QString& nameRegex) { return waitForXWindow(process, nameRegex, 90000); }

    bool focus(const QString& id)
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
        return waitFor([&] { return xFocusedWindow() == id; }, 60000);
    }

    bool keys(const QString& id, const QStringList& sequence)
    {
        if (!focus(id))
            return false;
        return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + sequence);
    }

    bool type(const QString& text)
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // A click at a point of the screen. The X server takes the move and the click in their
    // order, so the press lands where the pointer went.
    bool click(const QPoint& at)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

    // The middle of the twin's widget, on the screen over the program's window.
    QPoint onScreen(QWidget* twinWidget) const
    {
        return window.topLeft() + twinWidget->mapTo(twin.get(), twinWidget->rect().center());
    }

    QRect rectOnScreen(QWidget* twinWidget) const
    {
        return QRect(window.topLeft() + twinWidget->mapTo(twin.get(), QPoint(0, 0)), twinWidget->size());
    }

    // The screen's pixels as the X server has them (of an area alone, when given).
    QImage screen(const QRect& area = QRect()) { return xScreenPixels(area); }

    // Whether the window's bottom-right corner and the live-view area's corners are drawn:
    // none of them the black of an X window that has not drawn there yet.
    bool drawnAtItsSize()
    {
        const QRect live = rectOnScreen(twin->liveViewHost());
        const QPoint corners[] = {window.bottomRight() - QPoint(2, 2), live.topLeft() + QPoint(2, 2),
                                  live.topRight() + QPoint(-2, 2), live.bottomLeft() + QPoint(2, -2),
                                  live.bottomRight() - QPoint(2, 2)};
        for (const QPoint& corner : corners) {
            const QImage pixel = screen(QRect(corner, QSize(1, 1)));
            if (pixel.isNull() || (pixel.pixel(0, 0) & 0xffffff) == 0)
                return false;
        }
        return true;
    }

    // Whether the live-view area shows the camera's four quarters where djpeg has them;
    // otherwise `mismatch` says what it shows.
    bool liveViewShowsQuarters(QString& mismatch)
    {
        const QImage shot = screen(rectOnScreen(twin->liveViewHost()));
        if (shot.isNull())
            return false;
        // The picture is fitted into the area: the box of the pixels that are not the
        // area's back colour.
        const QRgb back = shot.pixel(1, 1);
        QRect box;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QRgb p = shot.pixel(x, y);
                if (std::abs(qRed(p) - qRed(back)) + std::abs(qGreen(p) - qGreen(back)) + std::abs(qBlue(p) - qBlue(back)) > 30)
                    box |= QRect(x, y, 1, 1);
            }
        if (box.width() < 100 || box.height() < 60) {
            mismatch = QStringLiteral("no picture in the live-view area");
            return false;
        }
        for (int q = 0; q < 4; ++q) {
            const double fx = (q % 2) ? 0.75 : 0.25;
            const double fy = (q / 2) ? 0.75 : 0.25;
            const QRgb shown = shot.pixel(box.left() + int(fx * box.width()), box.top() + int(fy * box.height()));
            const QRgb wanted = liveViewReference.pixel(int(fx * kLvWidth), int(fy * kLvHeight));
            const int diff = std::max({std::abs(qRed(shown) - qRed(wanted)), std::abs(qGreen(shown) - qGreen(wanted)),
                                       std::abs(qBlue(shown) - qBlue(wanted))});
            if (diff > kPixelTolerance) {
                mismatch = QStringLiteral("quarter %1 shows %2, djpeg %3").arg(q).arg(shown, 6, 16).arg(wanted, 6, 16);
                return false;
            }
        }
        return true;
    }

    // The folder a stack of five started after `shotsBefore` shots lands in: the second
    // folder of the pictures folder (the first holds the single shot), once it holds five
    // pictures; empty when it never does.
    QString stackOfFiveInNewFolder(size_t shotsBefore)
    {
        QString stack;
        const bool landed = waitFor([&] {
            const QStringList folders = foldersIn(pictures);
            stack = folders.size() == 2 ? pictures + QLatin1Char('/') + folders.last() : QString();
            return !stack.isEmpty() && imagesIn(stack).size() == 5;
        }, 180000);
        EXPECT_TRUE(landed) << "no stack of five in a new folder; shots taken " << camera.captured().size() - shotsBefore;
        return landed ? stack : QString();
    }

    // The first window of the program besides the main window, once one shows.
    QString otherWindow(int ms = 90000)
    {
        QString found;
        waitFor([&] {
            for (const QString& id : programWindows())
                if (id != mainId)
                    found = id;
            return !found.isEmpty();
        }, ms);
        return found;
    }

    // The offer to open a finished stack in the separate stacking program shows; its
    // screen is kept as the step, and it is declined.
    void declineStackOffer(const QString& step)
    {
        const QString offer = otherWindow();
        ASSERT_FALSE(offer.isEmpty()) << "no offer to open the stack";
        saveStep(step);
        ASSERT_TRUE(keys(offer, {QStringLiteral("Escape")}));
        ASSERT_TRUE(waitFor([&] { return !programWindows().contains(offer); }, 30000));
    }

    // Saves the program's window as it is on the screen for the step.
    void saveStep(const QString& name, const QRect& area = QRect())
    {
        const QImage shot = screen(area.isNull() ? window : area);
        ASSERT_FALSE(shot.isNull());
        const QString file = shots + QLatin1Char('/') + name + QStringLiteral(".png");
        shot.save(file);
        if (const QByteArray dir = qgetenv("QR_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            const QString copy = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("wholeroad-") + name + QStringLiteral(".png"));
            QFile::remove(copy);
            QFile::copy(file, copy);
        }
    }

    // The inside of the balloon the window shows over the live view with that text (its
    // rounded border left out, which is blended with what lies below).
    static QImage balloonInside(const QString& text)
    {
        BalloonLabel label(text);
        label.resize(label.sizeHint());
        QImage image(label.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.copy(image.rect().adjusted(8, 8, -8, -8)).convertToFormat(QImage::Format_RGB32);
    }

    template <class Panel>
    Panel* twinPanel() const
    {
        // The panels carry no meta-object of their own: found by their C++ type.
        for (QWidget* child : twin->findChildren<QWidget*>())
            if (auto* panel = dynamic_cast<Panel*>(child))
                return panel;
        ADD_FAILURE() << "the twin has no such panel";
        return nullptr;
    }

    // The twin of the program's photo browser: its window at the size of the program's
    // (`programBrowser`, on the screen), over the pictures folder, all but a corner beyond
    // the screen.
    void openTwinBrowser(const QRect& programBrowser)
    {
        const QSize size = programBrowser.size();
        CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(pictures.toUtf8().constData())));
        twinBrowserDlg = new CPhotoBrowserDlg(twin.get());
        twinBrowserDlg->resize(size);
        twinBrowserDlg->show();
        // A dialog pulls itself inside the screen as it shows: the twin is moved out again
        // afterwards, or it would lie over the program's browser and hide the tiles whose
        // pixels the steps read.
        twinBrowserDlg->move(kTwinBrowserAt);
        ASSERT_FALSE(QRect(kTwinBrowserAt, size).intersects(programBrowser))
            << "the twin browser would cover the program's window";
        ASSERT_TRUE(waitUntil([&] { return twinGrid() && twinGrid()->width() > 0; }, 60000)) << "the twin browser shows no grid";
        // Once shown, the browser may place its window anew (where a window of its size fits
        // the screen, over the program's): it is moved back until the screen has it in its
        // corner, clear of every click and of the program's pixels.
        const QString twinId = QString::number(twinBrowserDlg->winId());
        ASSERT_TRUE(waitUntil([&] {
            if (xWindowGeometry(twinId, display).topLeft() == kTwinBrowserAt)
                return true;
            twinBrowserDlg->move(kTwinBrowserAt);
            return false;
        }, 30000)) << "the twin browser stays at " << xWindowGeometry(twinId, display).x() << ","
                   << xWindowGeometry(twinId, display).y();
    }

    std::shared_ptr<CPhotoBrowser> twinBrowser() const
    {
        const std::shared_ptr<CBrowserMain> main =
            twinBrowserDlg && twinBrowserDlg->view() ? twinBrowserDlg->view()->browser() : nullptr;
        return main ? main->photoBrowser() : nullptr;
    }

    std::shared_ptr<CPB_View> twinGrid() const
    {
        const std::shared_ptr<CPhotoBrowser> browser = twinBrowser();
        return browser ? browser->m_view.lock() : nullptr;
    }

    std::shared_ptr<CPBV_ModelRendererAbstract> twinRenderer() const
    {
        const std::shared_ptr<CPB_View> grid = twinGrid();
        return grid ? grid->modelRenderer() : nullptr;
    }

    // The id of the twin grid's group with that name, once it has `tiles` tiles laid out.
    std::optional<unsigned int> twinGroup(const QString& name, unsigned long tiles) const
    {
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = twinRenderer();
        const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
        if (!model)
            return std::nullopt;
        for (unsigned long ord = 0; ord < model->numGroups(); ++ord) {
            const std::shared_ptr<CPBM_GroupOfItems> group = model->groupById(model->groupIdByOrd(ord));
            if (group && group->name() == CString(name.toUtf8().constData()) && group->numItems() == tiles
                && renderer->existGroupInfo(group->groupId()) && renderer->groupInfo(group->groupId()).numItemsInRow > 0)
                return group->groupId();
        }
        return std::nullopt;
    }

    // The twin grid's origin in its window's pixels.
    QPoint twinGridOrigin() const
    {
        CGuiRect rect(twinGrid()->size());
        twinGrid()->toScreen(rect);
        return QPoint(rect.left(), rect.top());
    }

    // The tiles of the twin grid's group in their order, in its window's pixels; a tile out
    // of view is missing.
    std::vector<QRect> twinTiles(unsigned int groupId) const
    {
        const std::shared_ptr<CPB_View> grid = twinGrid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = twinRenderer();
        const std::shared_ptr<CPBM_GroupOfItems> group = renderer && renderer->model() ? renderer->model()->groupById(groupId) : nullptr;
        if (!group)
            return {};
        std::map<unsigned int, QRect> found;
        const CSizex<int> side = renderer->itemSize(groupId);
        for (int y = 0; y < grid->height(); y += 4)
            for (int x = 0; x < grid->width(); x += 4) {
                float top = -grid->startY();
                const CPointx<int> point(x, y);
                const std::shared_ptr<CPBM_GroupOfItems> hit = renderer->calcGroupInPosition(point, top);
                if (!hit || hit->groupId() != groupId)
                    continue;
                CPointx<int> inTile;
                const std::shared_ptr<CPBM_GroupItem> tile = renderer->calcObjectPosition(point, inTile, top, hit);
                if (tile && !found.count(tile->id))
                    found[tile->id] = QRect(twinGridOrigin() + QPoint(x - inTile.x, y - inTile.y),
                                            QSize(side.width(), side.height()));
            }
        std::vector<QRect> tiles;
        for (unsigned long ord = 0; ord < group->numItems(); ++ord)
            if (const auto it = found.find(group->itemIdByOrd(ord)); it != found.end())
                tiles.push_back(it->second);
        return tiles;
    }

    // The header band of the twin grid's group, in its window's pixels.
    QRect twinHeader(unsigned int groupId) const
    {
        const std::shared_ptr<CPB_View> grid = twinGrid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = twinRenderer();
        for (int y = 0; renderer && y < grid->height(); ++y) {
            float top = -grid->startY();
            const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(CPointx<int>(4, y), top);
            if (group && group->groupId() == groupId)
                return QRect(twinGridOrigin() + QPoint(0, int(top)),
                             QSize(grid->contentWidgetSize().width(), renderer->groupInfo(groupId).headerHeight));
        }
        return {};
    }

    // A widget of the twin browser, in its window's pixels.
    QRect twinWidget(const char* name) const
    {
        const std::shared_ptr<CWidget> widget = twinBrowser()->widgetByName(CString(name));
        if (!widget)
            return {};
        CGuiRect rect(widget->size());
        widget->toScreen(rect);
        return QRect(rect.left(), rect.top(), rect.width(), rect.height());
    }

    // The entry of the twin's popup menu with that text, once its popover shows, in its
    // window's pixels.
    QRect twinMenuEntry(const std::shared_ptr<CPopupMenu>& menu, const CString& text)
    {
        std::shared_ptr<CMenuWidget> widget;
        const auto find = [&](const CWidget& parent, const auto& self) -> std::shared_ptr<CMenuWidget> {
            for (std::size_t i = 0; i < parent.children().numChildren(); ++i) {
                const std::shared_ptr<CWidget> child = parent.children().child(i);
                if (const auto menuWidget = std::dynamic_pointer_cast<CMenuWidget>(child))
                    return menuWidget;
                if (child)
                    if (auto deeper = self(*child, self))
                        return deeper;
            }
            return nullptr;
        };
        if (!waitUntil([&] {
                const std::shared_ptr<CPopover> popover = menu ? menu->popover() : nullptr;
                widget = popover ? find(*popover, find) : nullptr;
                return widget && widget->isVisible() && widget->height() > 0;
            }, 30000))
            return {};
        CGuiRect rect(widget->size());
        widget->toScreen(rect);
        int top = 0;
        for (std::size_t i = 0; i < menu->numItems(); ++i) {
            const int height = menu->item(i)->itemSize().height();
            if (menu->item(i)->text() == text)
                return QRect(rect.left(), rect.top() + top, rect.width(), height);
            top += height;
        }
        return {};
    }

    // A click at a point of the twin browser's window, in this process: the twin follows
    // what the program was told to do.
    void clickTwin(const QPoint& local)
    {
        QTest::mouseClick(twinBrowserDlg->view(), Qt::LeftButton, Qt::NoModifier, local);
        QCoreApplication::processEvents();
    }

    // Waits until the area has shown the same pixels for half a second: what the program
    // draws has come to rest (a grid laying itself out, thumbnails arriving).
    bool settled(const QRect& area, int ms = 30000)
    {
        QImage last = screen(area);
        QElapsedTimer unchanged;
        unchanged.start();
        return waitFor([&] {
            const QImage now = screen(area);
            if (now != last) {
                last = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= 500;
        }, ms);
    }

    // The program's photo browser, opened with its shortcut, with its twin beside it; the
    // disk's tile (the first of its list of sources) then opens the pictures folder's album,
    // where each stack folder (a folder of photos alone) shows as a group of its own under
    // the folder's name. The list of sources is kept as the step `<prefix>browser`.
    void openPicturesAlbum(const QString& prefix)
    {
        browserId.clear();
        for (int attempt = 0; attempt < 3 && browserId.isEmpty(); ++attempt) {
            ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+b")}));
            waitFor([&] {
                browserId = xVisibleWindows(QStringLiteral("^Photo browser$"), process.processId()).value(0);
                return !browserId.isEmpty();
            }, 30000);
        }
        ASSERT_FALSE(browserId.isEmpty()) << "the shortcut did not open the photo browser";
        browserWindow = xWindowGeometry(browserId);
        ASSERT_FALSE(browserWindow.isEmpty()) << "the photo browser's window has no place";
        ASSERT_NO_FATAL_FAILURE(openTwinBrowser(browserWindow));
        gridLocal = QRect(twinGridOrigin(), QSize(twinGrid()->width(), twinGrid()->height()));
        gridArea = gridLocal.translated(browserWindow.topLeft());
        ASSERT_TRUE(waitUntil([&] { return !twinTiles(1).empty(); }, 60000)) << "the twin lists no sources";
        EXPECT_TRUE(settled(browserWindow)) << "the browser's list of sources never came to rest";
        saveStep(prefix + QStringLiteral("browser"), browserWindow);
        const QImage sourcesList = screen(gridArea);
        const QRect diskTile = twinTiles(1).front();
        ASSERT_TRUE(clickBoth(diskTile.topLeft() + QPoint(diskTile.width() / 3, diskTile.height() / 3),
                              [&] { return differingPixels(screen(gridArea), sourcesList) > 1000; }))
            << "the disk's tile did not open the pictures folder";
    }

    // A place of the browser's window on the screen.
    QPoint onBrowser(const QPoint& local) const { return browserWindow.topLeft() + local; }

    QImage browserShot() { return screen(browserWindow); }

    // Clicks the program's browser and the twin at one place of the window, until the
    // program shows what the click must cause (at most three clicks: one that lands while
    // the grid lays itself out may be lost). `down` moves the place in the program's grid
    // from the twin's.
    bool clickBoth(const QPoint& local, const std::function<bool()>& caused, int down = 0)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(onBrowser(local + QPoint(0, down))))
                return false;
            if (attempt == 0)
                clickTwin(local);
            if (waitFor(caused, 30000))
                return true;
        }
        return false;
    }

    // The ids of the twin album's groups of the stack folders (name, tiles), once each shows
    // as a group of its own with all its tiles laid out and `folderTiles` folders (those
    // without photos) show as folder tiles; empty when they never do. The album is laid out
    // for good only then: while the folder scan goes on, a folder not yet read shows as a
    // folder tile above them.
    std::vector<unsigned int> twinStackGroups(const std::vector<std::pair<QString, unsigned long>>& folders,
                                              unsigned long folderTiles = 0)
    {
        std::vector<unsigned int> ids;
        const bool shown = waitUntil([&] {
            ids.clear();
            for (const auto& [name, tiles] : folders) {
                const std::optional<unsigned int> id = twinGroup(name, tiles);
                if (!id || twinTiles(*id).size() != tiles)
                    return false;
                ids.push_back(*id);
            }
            const std::shared_ptr<CPBM_GroupOfItems> folderGroup =
                twinRenderer() && twinRenderer()->model() ? twinRenderer()->model()->groupById(CPBM_DataSource::kFoldersGroup)
                                                          : nullptr;
            return folderGroup && folderGroup->numItems() == folderTiles;
        }, 60000);
        return shown ? ids : std::vector<unsigned int>();
    }

    // Whether each of the tiles, moved down by `by`, shows a thumbnail (a flat area has no
    // grey spread, a photo's thumbnail a lot).
    static bool tilesDrawnAt(const QImage& browser, const std::vector<QRect>& tiles, int by)
    {
        return std::all_of(tiles.begin(), tiles.end(), [&](const QRect& tile) {
            return greySpread(browser.copy(tile.translated(0, by).adjusted(4, 4, -4, -4))) > 20.0;
        });
    }

    // The album's two stack groups may show in the other order in the program (the order of
    // its groups is the order the browser met the folders in, on its own scan): each group
    // then lies the other's height lower or higher than in the twin. The program's pixels
    // say which, read where the thumbnails of the group with more tiles are drawn (the other
    // group has too few to stand in for them); groupShift then moves a place of a group in
    // the twin's grid to the program's. Either browser may still reorder its groups while
    // its scan ends: the places are found again before the clicks that need them.
    // The place is read from an album at rest, and from one order alone: while the program
    // still reads the folders, a group of folder tiles as high as the other stack's group
    // can lie above the stack's, which then shows where the other order puts it.
    bool locateGroups(unsigned int one, unsigned int other)
    {
        return waitFor([&] {
            // The twin lays itself out on this process's events.
            QCoreApplication::processEvents();
            const std::shared_ptr<CPB_ModelAbstract> model = twinRenderer()->model();
            if (!model->groupById(one) || !model->groupById(other))
                return false;
            const bool oneLarger = model->groupById(one)->numItems() >= model->groupById(other)->numItems();
            const unsigned int key = oneLarger ? one : other;
            const unsigned int small = oneLarger ? other : one;
            const auto height = [&](unsigned int id) {
                const CPBV_ModelRendererAbstract::GroupInfo& info = twinRenderer()->groupInfo(id);
                return info.headerHeight + info.itemsHeight + info.indent;
            };
            const bool keyFirst = twinHeader(key).top() < twinHeader(small).top();
            const std::vector<QRect> tiles = twinTiles(key);
            if (tiles.size() != model->groupById(key)->numItems() || !settled(browserWindow))
                return false;
            const QImage now = browserShot();
            std::vector<int> found;
            for (const int by : {0, keyFirst ? height(small) : -height(small)})
                if (tilesDrawnAt(now, tiles, by))
                    found.push_back(by);
            if (found.size() != 1)
                return false;
            groupShift[key] = found.front();
            groupShift[small] = found.front() == 0 ? 0 : keyFirst ? -height(key) : height(key);
            return true;
        }, 60000);
    }

    // The tiles of a group in the program's grid, in its window's pixels (after locateGroups).
    std::vector<QRect> programTiles(unsigned int group)
    {
        std::vector<QRect> tiles = twinTiles(group);
        for (QRect& tile : tiles)
            tile.translate(0, groupShift[group]);
        return tiles;
    }

    // Select mode, then the group's select-all button in its header (`other` is the album's
    // other stack group): every tile of the group is marked. Kept as the step.
    void selectGroup(unsigned int group, unsigned int other, const QString& step)
    {
        ASSERT_TRUE(locateGroups(group, other)) << "the album never came to rest with the group's thumbnails where the twin has them";
        // Select mode: its button gives way to the stop button, and each group's header gains
        // its select-all button, which the twin draws too.
        const QImage album = browserShot();
        const QRect startSelect = twinWidget("StartSelect");
        ASSERT_FALSE(startSelect.isEmpty());
        ASSERT_TRUE(clickBoth(startSelect.center(), [&] {
            const QRect header = twinHeader(group).translated(0, groupShift[group]);
            return differingPixels(browserShot().copy(header), album.copy(header)) > 50;
        })) << "select mode did not start";
        ASSERT_TRUE(waitUntil([&] {
            const CRectx<int> button = twinRenderer()->groupInfo(group).selectAllRect;
            return twinGrid()->enabledSelectionMode() && button.right > button.left;
        }, 30000)) << "the twin's header shows no select-all button";
        EXPECT_TRUE(settled(gridArea)) << "the grid never came to rest in select mode";
        ASSERT_TRUE(locateGroups(group, other)) << "the group's thumbnails are not where the twin has them in select mode";
        const CRectx<int> selectAll = twinRenderer()->groupInfo(group).selectAllRect;
        const QRect header = twinHeader(group);
        const QImage unselected = browserShot();
        const std::vector<QRect> tiles = programTiles(group);
        const auto marked = [&](const QImage& now) {
            return std::all_of(tiles.begin(), tiles.end(),
                               [&](const QRect& tile) { return differingPixels(now.copy(tile), unselected.copy(tile)) > 30; });
        };
        const int shift = groupShift[group];
        const QPoint selectAllAt = header.topLeft() + QPoint((selectAll.left + selectAll.right) / 2, (selectAll.top + selectAll.bottom) / 2);
        if (!clickBoth(selectAllAt, [&] { return marked(browserShot()); }, shift)) {
            saveStep(step + QStringLiteral("-failed"), browserWindow);
            const QImage now = browserShot();
            std::string counts;
            for (const QRect& tile : tiles)
                counts += std::to_string(differingPixels(now.copy(tile), unselected.copy(tile))) + " ";
            FAIL() << "the select-all button marked not all " << tiles.size() << " tiles; clicked at (" << selectAllAt.x() << ","
                   << selectAllAt.y() + shift << ") of the window, shift " << shift << ", window then " << browserWindow.x() << ","
                   << browserWindow.y() << " " << browserWindow.width() << "x" << browserWindow.height() << ", now "
                   << xWindowGeometry(browserId).width() << "x" << xWindowGeometry(browserId).height()
                   << ", tiles' changed pixels " << counts << ", twin selected " << twinGrid()->numSelected();
        }
        EXPECT_EQ(twinGrid()->numSelected(), tiles.size()) << "the twin's select-all button is elsewhere";
        saveStep(step, browserWindow);
    }

    // The operations menu (kept as the step `menuStep`) and its merge entry, where the twin
    // shows it: returns once the program shows the stack in its single-photo view, as the
    // merge does while it works.
    void startMerge(const QString& menuStep)
    {
        const QImage selected = browserShot();
        const QRect menuButton = twinWidget("Menu");
        ASSERT_FALSE(menuButton.isEmpty());
        clickTwin(menuButton.center());
        const QRect mergeEntry =
            twinMenuEntry(twinBrowser()->m_menu, CApplication::translate(CString("CC_Start_Focus_Stacking")));
        ASSERT_FALSE(mergeEntry.isEmpty()) << "the twin's operations menu has no merge entry";
        if (const std::shared_ptr<CPopover> popover = twinBrowser()->m_menu->popover())
            popover->hide();
        const auto menuShown = [&] {
            return differingPixels(browserShot().copy(mergeEntry), selected.copy(mergeEntry)) > mergeEntry.width() * mergeEntry.height() / 10;
        };
        bool menuOpened = false;
        for (int attempt = 0; attempt < 3 && !menuOpened; ++attempt) {
            ASSERT_TRUE(click(onBrowser(menuButton.center())));
            menuOpened = waitFor(menuShown, 30000);
        }
        ASSERT_TRUE(menuOpened) << "the operations menu did not open";
        saveStep(menuStep, browserWindow);
        // The entry is clicked again only while the menu still shows: a lost click leaves it
        // open.
        const QImage menu = browserShot();
        bool merging = false;
        for (int attempt = 0; attempt < 3 && !merging; ++attempt) {
            ASSERT_TRUE(click(onBrowser(mergeEntry.center())));
            merging = waitFor([&] {
                return differingPixels(browserShot().copy(gridLocal), menu.copy(gridLocal)) > gridLocal.width() * gridLocal.height() / 4;
            }, 30000);
            if (!merging && !menuShown())
                break;
        }
        ASSERT_TRUE(merging) << "the merge entry did not start the merge";
        // The merge takes the selection and ends select mode; the twin follows.
        twinBrowser()->setEnableSelectMode(false);
    }

    // The browser's Back button leaves the single-photo view for the album.
    void backToAlbum()
    {
        const QImage photoView = browserShot();
        const QRect back = twinWidget("Back");
        ASSERT_FALSE(back.isEmpty());
        bool backInAlbum = false;
        for (int attempt = 0; attempt < 3 && !backInAlbum; ++attempt) {
            ASSERT_TRUE(click(onBrowser(back.center())));
            backInAlbum = waitFor([&] { return differingPixels(browserShot().copy(gridLocal), photoView.copy(gridLocal)) > 1000; }, 30000);
        }
        ASSERT_TRUE(backInAlbum) << "Back did not leave the single-photo view";
    }

    // The twin's album learns of a file the program wrote into a group's folder; returns once
    // the twin lays out a tile for it.
    void addToTwinGroup(unsigned int group, const QString& path)
    {
        const std::shared_ptr<CPBM_DataSource> model = std::dynamic_pointer_cast<CPBM_DataSource>(twinRenderer()->model());
        ASSERT_TRUE(model);
        const std::shared_ptr<CPB_DS_Album> album = model->albumByGroup(model->groupById(group));
        ASSERT_TRUE(album);
        const size_t tiles = twinTiles(group).size();
        const CString name(QFileInfo(path).fileName().toUtf8().constData());
        if (!album->existFileWithName(name))
            album->addFile(CString(path.toUtf8().constData()), name);
        ASSERT_TRUE(waitUntil([&] { return twinTiles(group).size() == tiles + 1; }, 30000)) << "the twin lays out no tile for the file";
    }

    QByteArray programLog()
    {
        QFile log(common + QStringLiteral("/QuorvanRemote.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Whether every camera program the program began has finished, as its log tells.
    bool programsIdle()
    {
        const QByteArray log = programLog();
        return log.count("begin running program '") == log.count("finishing executing program '");
    }

    // Starts the program and waits for its main window, placed and sized as kWindow.
    void startAndPlace()
    {
        ASSERT_NO_FATAL_FAILURE(start());
        mainId = waitForWindow(QStringLiteral("^Quorvan Remote \\(ver\\. "));
        ASSERT_FALSE(mainId.isEmpty()) << "no main window; output:\n" << process.readAllStandardError().toStdString();
    }

    QByteArray display;
    std::unique_ptr<TempDir> home;
    QString scratch;
    QString shots;
    QString common;
    QString pictures;
    std::vector<uint8_t> liveViewJpeg;
    QImage liveViewReference;
    std::vector<std::vector<uint8_t>> shotJpegs;
    PtpIpResponder camera;
    qrtest::TmclPtyResponder rail;
    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> controllers;
    CTranslatorQt translator;
    std::unique_ptr<ScopedTranslator> english;
    std::unique_ptr<CMainWindow> twin;
    // Owned by the twin main window.
    QPointer<CPhotoBrowserDlg> twinBrowserDlg;
    // The program's photo browser (openPicturesAlbum): its window, its place on the screen,
    // and its grid's part of the window, in the window's pixels and on the screen.
    QString browserId;
    QRect browserWindow;
    QRect gridLocal;
    QRect gridArea;
    // How far the program's grid lays each stack group out below the twin's (locateGroups).
    std::map<unsigned int, int> groupShift;
    QProcess process;
    // The session bus the program runs on and the reader of its accessible objects there.
    std::unique_ptr<AccessibilityBus> accessibilityBus;
    std::unique_ptr<AccessibleTree> accessibles;
    // Whether the program was started and whether the test asked it to quit.
    bool started = false;
    bool quitting = false;
    QByteArray errorOutput;
    // A quit lets the program close the camera's session, stop the rail, write its settings and
    // free everything under the sanitizers; this bound only catches a quit that never ends.
    static constexpr int kQuitLimitMs = 120000;
    QString mainId;
    QRect window;

    // Starts the program, takes its window out of the maximized state of a first start and
    // gives it kWindow's place and size, as a user does.
    void startPlaced()
    {
        ASSERT_NO_FATAL_FAILURE(startAndPlace());
        // The first start opens the window maximized. The user takes it out of that state as
        // a window manager says so: once the program has set the window's state property, it
        // is replaced with a list without the maximized states (here, only "focused"), and
        // seen so. Removing the property instead is not a change the toolkit reads: it went
        // on thinking the window maximized whenever it had read its own property before the
        // removal, and the next start then restored the size the window had before.
        const auto windowState = [&] {
            QByteArray state;
            runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), mainId, QStringLiteral("_NET_WM_STATE")}, &state);
            return state;
        };
        ASSERT_TRUE(waitFor([&] { return windowState().contains("_NET_WM_STATE_MAXIMIZED"); }, 60000))
            << "the first start's window is not maximized: " << windowState().toStdString();
        ASSERT_EQ(runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), mainId, QStringLiteral("-f"),
                                                     QStringLiteral("_NET_WM_STATE"), QStringLiteral("32a"),
                                                     QStringLiteral("-set"), QStringLiteral("_NET_WM_STATE"),
                                                     QStringLiteral("_NET_WM_STATE_FOCUSED")}),
                  0);
        ASSERT_TRUE(waitFor([&] { return !windowState().contains("_NET_WM_STATE_MAXIMIZED"); }, 60000));
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), mainId, QString::number(kWindow.x()),
                 QString::number(kWindow.y())});
        xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), mainId, QString::number(kWindow.width()),
                 QString::number(kWindow.height())});
        ASSERT_TRUE(waitFor([&] { return xWindowGeometry(mainId) == kWindow; })) << "the window is at " << xWindowGeometry(mainId).x();
        window = kWindow;
    }

    // Opens the device popup (the camera-settings panel's button) once the program has
    // probed the rail's port, and clicks the camera's row, which starts a connection; the
    // popup stays open. The screen as it was before, without a camera, stays in
    // screenNoCamera; the popup's window in popupId and its place in popupRect.
    void clickCameraRow()
    {
        ASSERT_TRUE(waitFor([&] { return !rail.frames().empty(); })) << "the program never talked to the rail";
        CCameraSettings* cameraPanel = twinPanel<CCameraSettings>();
        ASSERT_TRUE(cameraPanel);
        // The window as it is before any camera, once it has come to rest, with the pointer
        // off it (a pointer resting on a widget would open its tooltip, a window of its own).
        xdotool({QStringLiteral("mousemove"), QString::number(window.right() + 40), QString::number(window.top() / 2)});
        // A busy program may rest for more than the settling time before it draws at the size
        // it was given: the picture without a camera is taken once the window's far corner and
        // the live view's corners are drawn (an X window not drawn yet is black there).
        EXPECT_TRUE(waitFor([&] { return drawnAtItsSize(); }, 60000)) << "the window was not drawn at its size";
        EXPECT_TRUE(settled(window)) << "the window never came to rest at the start";
        saveStep(QStringLiteral("0-started"));
        screenNoCamera = screen();
        // A click that lands while the popup still lays its rows out is lost, and a popup
        // whose rows never show is closed and opened again: each time the camera sees no
        // connection, the popup is opened again and the row clicked (three times at most).
        const size_t acceptedBefore = camera.connectionsAccepted();
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                std::cout << "the click on the camera's row made no connection; the program's windows:";
                for (const QString& id : programWindows()) {
                    const QRect r = xWindowGeometry(id);
                    std::cout << " " << id.toStdString() << (id == mainId ? " (main)" : "") << " " << r.width() << "x"
                              << r.height() << "+" << r.x() << "+" << r.y();
                }
                std::cout << "; opening the popup again" << std::endl;
                if (programWindows().contains(popupId)) {
                    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                    waitFor([&] { return !programWindows().contains(popupId); }, 30000);
                }
            }
            ASSERT_NO_FATAL_FAILURE(openDevicePopup(cameraPanel->form()->m_btDeviceList));
            if (attempt == 0) {
                saveStep(QStringLiteral("1-device-popup"), popupRect.united(window));
                liveViewBefore = screen(rectOnScreen(twin->liveViewHost()));
            }
            // The camera's row and the rail's are found in the program's own popup, each by its
            // name: the rows' order is the order the program met its devices in (a rail found
            // before the stored camera's row was made lies above it), and other devices may
            // have rows of their own.
            const std::optional<PopupRow> cameraFound = findPopupRow(QStringLiteral("Bench camera"), QStringLiteral("camera"));
            ASSERT_TRUE(cameraFound) << "the program's popup shows no row for the camera";
            const std::optional<PopupRow> railFound =
                findPopupRow(QStringLiteral("Trinamic (%1)").arg(QString::fromStdString(rail.path())), QStringLiteral("rail"));
            ASSERT_TRUE(railFound) << "the program's popup shows no row for the rail";
            ASSERT_NE(cameraFound->rect.top(), railFound->rect.top()) << "the camera and the rail share a row";
            cameraRowShown = *cameraFound;
            railRowShown = *railFound;
            ASSERT_TRUE(click(cameraRowShown.rect.center()));
            if (waitFor([&] { return camera.connectionsAccepted() > acceptedBefore; }, 30000))
                return;
        }
        saveStep(QStringLiteral("1-device-popup-no-connection"), popupRect.united(window));
        FAIL() << "three clicks on the camera's row made no connection to the camera";
    }

    // Clicks the button that opens the device popup and waits for the popup: the largest
    // window of the program besides the main window (a tooltip is a window too); its id in
    // popupId and its place in popupRect.
    void openDevicePopup(QWidget* button)
    {
        ASSERT_TRUE(click(onScreen(button)));
        popupId.clear();
        ASSERT_TRUE(waitFor([&] {
            int largest = 0;
            for (const QString& id : programWindows())
                if (id != mainId) {
                    const QRect r = xWindowGeometry(id);
                    if (r.width() >= 150 && r.height() >= 150 && r.width() * r.height() > largest) {
                        largest = r.width() * r.height();
                        popupId = id;
                        popupRect = r;
                    }
                }
            return !popupId.isEmpty();
        })) << "no device popup after a click at " << onScreen(button).x() << "," << onScreen(button).y();
    }

    // A row of the program's device popup as the screen shows it, its selection mark, and
    // the row's accessible object, whose checked state is the mark.
    struct PopupRow
    {
        QRect rect;
        QRect mark;
        QString path;
    };

    // The row of the program's popup that shows `name` (a network camera's server name, else
    // a device's own) as its top line, read through the accessibility bus once the popup
    // shows it: the row is the widget the name's label lies in, its mark (a picture) the
    // row's leftmost object, left of the name. When the popup never shows it, the test fails with the screen saved as the step
    // "no-1-device-popup-<what>" and the program's objects listed, and nothing is found.
    std::optional<PopupRow> findPopupRow(const QString& name, const QString& what)
    {
        std::optional<PopupRow> row;
        std::vector<AccessibleNode> labels;
        waitFor([&] {
            row.reset();
            labels = accessibles->numbered({QStringLiteral("label")});
            const auto label = std::find_if(labels.begin(), labels.end(), [&](const AccessibleNode& node) {
                return node.name == name && node.has(AccessibleState::Showing) && popupRect.contains(node.rect.center());
            });
            if (label == labels.end())
                return false;
            const std::optional<AccessibleNode> item = accessibles->object(label->parent);
            if (!item || !item->rect.contains(label->rect))
                return false;
            for (const AccessibleNode& part : accessibles->children(label->parent))
                if (part.has(AccessibleState::Showing) && part.rect.right() < label->rect.left()
                    && (!row || part.rect.left() < row->mark.left()))
                    row = PopupRow {item->rect, part.rect, label->parent};
            return row.has_value();
        }, 30000);
        if (!row) {
            const QString step = QStringLiteral("no-1-device-popup-") + what;
            saveStep(step, QRect(0, 0, 1600, 1200));
            ADD_FAILURE() << "the program's popup at " << popupRect.x() << "," << popupRect.y() << " " << popupRect.width()
                          << "x" << popupRect.height() << " shows no row named \"" << name.toStdString() << "\" (screen saved as "
                          << step.toStdString() << "); the reader: " << accessibles->error().toStdString()
                          << "; the program's labels:\n" << AccessibleTree::dump(labels).toStdString()
                          << "the program's windows:\n" << AccessibleTree::dump(accessibles->read()).toStdString();
        }
        return row;
    }

    // Waits until the popup's `row` shows its selection mark, read as the row's checked state
    // through the accessibility bus; else fails with the screen saved as the step `step` and
    // what the row last read as.
    void expectRowMarked(const PopupRow& row, const char* what, const QString& step)
    {
        std::optional<AccessibleNode> read;
        if (waitFor([&] {
                read = accessibles->object(row.path);
                return read && read->has(AccessibleState::Checked);
            }, 60000))
            return;
        saveStep(step, popupRect.united(window));
        FAIL() << "the " << what << "'s row in the program's popup does not show it chosen (screen saved as "
               << step.toStdString() << "); the row reads as: "
               << (read ? AccessibleTree::dump({*read}).toStdString() : "gone (" + accessibles->error().toStdString() + ")");
    }

    // Connects the camera from the device popup (clickCameraRow), with the rail the program
    // found as its focus device; returns once the live-view area has left its no-camera
    // text.
    void connectFromPopup()
    {
        ASSERT_NO_FATAL_FAILURE(clickCameraRow());
        ASSERT_TRUE(waitFor([&] { return camera.sessionOpen(); })) << "the camera's row did not connect it";
        // The clicked row shows the camera chosen; with the camera, the rail that the program
        // found is chosen too, as the camera's focus device.
        ASSERT_NO_FATAL_FAILURE(expectRowMarked(cameraRowShown, "camera", QStringLiteral("1-camera-not-marked")));
        ASSERT_NO_FATAL_FAILURE(expectRowMarked(railRowShown, "rail", QStringLiteral("1-rail-not-marked")));
        saveStep(QStringLiteral("1-connected"), popupRect.united(window));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(waitFor([&] { return !programWindows().contains(popupId); }, 30000));
        // The live-view part of the window leaves its no-camera text once the camera is current.
        ASSERT_TRUE(waitFor([&] { return screen(rectOnScreen(twin->liveViewHost())) != liveViewBefore; }))
            << "the window never showed the camera";
    }

    // The near point where the rail is, the far point two medium steps (10 rail steps)
    // further, both with the focus panel's buttons, and a count of five shots typed into its
    // box, which the status bar then tells. The panel's buttons, its box and the status bar
    // are found and read through the accessibility bus.
    void planStackOfFive()
    {
        const QString main = accessibleMainTitle();
        const AccessibleQuery saveNear {main, QString(), englishText("ALS_SAVENEAR")};
        const AccessibleQuery saveFar {main, QString(), englishText("ALS_SAVEFAR")};
        const AccessibleQuery mediumStep {main, QStringLiteral("push button"), englishText("ALS_MEDIUMTOINFINITY")};
        // The focus panel ignores its buttons while a camera program runs (a drive whose end
        // the program has not heard yet, the shot's download): each click waits until the
        // program's log tells that every program it began has finished.
        const auto idle = [&](const char* what) {
            const bool done = waitFor([&] { return programsIdle(); }, 60000);
            EXPECT_TRUE(done) << "step 4: a camera program still runs before " << what;
            return done;
        };
        // Clicks until the program shows what the click must cause, at most three times: a
        // click that lands while the program is busy elsewhere may be lost.
        const auto clickUntil = [&](const AccessibleQuery& button, const QString& step, const std::function<bool()>& caused) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!clickAccessible(button, step))
                    return false;
                if (waitFor(caused, 30000))
                    return true;
            }
            return false;
        };
        // A point's button is checked while the point is stored.
        const auto stored = [&](const AccessibleQuery& button) {
            const std::optional<AccessibleNode> found = accessibles->find(button);
            return found && found->has(AccessibleState::Checked);
        };
        const int64_t near = rail.position();
        ASSERT_TRUE(accessible(saveNear, QStringLiteral("4-near-button"))) << "step 4: no near point's button";
        ASSERT_FALSE(stored(saveNear)) << "step 4: a near point is stored before the click";
        ASSERT_FALSE(stored(saveFar)) << "step 4: a far point is stored before the click";
        ASSERT_TRUE(idle("the near point's click"));
        ASSERT_TRUE(clickUntil(saveNear, QStringLiteral("4-near-button"), [&] { return stored(saveNear); }))
            << "step 4: the near point's button does not show it stored";
        for (int step = 1; step <= 2; ++step) {
            ASSERT_TRUE(idle("a focus step"));
            ASSERT_TRUE(clickUntil(mediumStep, QStringLiteral("4-focus-step"), [&] { return rail.position() == near + 500 * step; }))
                << "step 4: focus step " << step << ": the rail is at " << rail.position();
        }
        ASSERT_TRUE(idle("the far point's click"));
        ASSERT_TRUE(clickUntil(saveFar, QStringLiteral("4-far-button"), [&] { return stored(saveFar); }))
            << "step 4: the far point's button does not show it stored";
        EXPECT_TRUE(stored(saveNear)) << "step 4: the far point's click lost the near point";
        // Five shots, typed into the count's box; the status bar then tells the plan's count.
        const AccessibleQuery fiveShots {main, QStringLiteral("label"),
                                         QStringLiteral("%1: 5 %2").arg(englishText("CC_Stack"), englishText("CC_Shots"))};
        bool counted = false;
        for (int attempt = 0; attempt < 3 && !counted; ++attempt) {
            ASSERT_TRUE(clickAccessible({main, QStringLiteral("spin box"), englishText("CC_NumberImages_Caption")},
                                        QStringLiteral("4-count")));
            ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+a")}));
            ASSERT_TRUE(type(QStringLiteral("5")));
            ASSERT_TRUE(keys(mainId, {QStringLiteral("Return")}));
            counted = waitFor([&] { return accessibles->find(fiveShots).has_value(); }, 30000);
        }
        if (!counted)
            notShown(fiveShots, QStringLiteral("4-count"), "shows no");
        ASSERT_TRUE(counted) << "step 4: the status bar does not tell a stack of five";
        saveStep(QStringLiteral("4-points-set"));
    }

    // Starts the stack with its shortcut: the rail stood at `start`, the camera had taken
    // `shotsBefore` shots, and the stack's folder makes `folders` folders in the pictures folder.
    void startStack(int64_t start, size_t shotsBefore, int folders)
    {
        // A press that comes before the window has taken the new count (its actions are
        // enabled again on the next tick) is ignored, and the user presses again: only while
        // nothing of the stack has started (no shot, no rail move, no folder).
        bool stackStarted = false;
        for (int attempt = 0; attempt < 3 && !stackStarted; ++attempt) {
            ASSERT_TRUE(keys(mainId, {QStringLiteral("ctrl+s")}));
            stackStarted = waitFor([&] {
                return camera.captured().size() > shotsBefore || rail.position() != start || foldersIn(pictures).size() == folders;
            }, 30000);
        }
        ASSERT_TRUE(stackStarted) << "step 4: the shortcut did not start the stack";
    }

    QImage screenNoCamera;
    // The device popup of clickCameraRow and the live-view area before the click.
    QString popupId;
    QRect popupRect;
    // The popup's rows of the camera (found and clicked) and of the rail, on the screen.
    PopupRow cameraRowShown;
    PopupRow railRowShown;
    QImage liveViewBefore;
    // The camera's maker: a suite of the Canon body sets it in its constructor.
    PtpIpResponder::Personality personality = PtpIpResponder::Personality::Nikon;
    bool canon() const { return personality == PtpIpResponder::Personality::Canon; }
    // The whole road: the camera's entry made in the Network cameras window, connected with
    // the rail, live view, a shot, a stack of five, merged in the photo browser, quit and
    // restarted.
    void walkTheWholeRoad();
    // The steps of the whole road once the camera is connected, each checked as it goes:
    // live view switched off and on with its shortcut; one shot, whose stack folder is
    // `firstStack`; a stack of five planned with the focus panel and shot, in `stack`; the
    // stack merged in the photo browser; a quit and a start that restores the window and
    // the settings.
    void liveViewOffAndOn();
    void takeOneShot(QString& firstStack);
    void shootStackOfFive(QString& stack);
    void mergeInTheBrowser(const QString& stack, const QString& firstStack);
    void quitAndRestart();
    // Makes the camera's entry in the Network cameras window.
    void makeCameraEntry();
    // Whether the test makes the camera's entry in the Network cameras window, as the whole
    // road does; otherwise the entry is in the settings file before the start.
    bool entryMadeInWindow = true;
    QString cameraAddress;
    // Variables the program starts with besides its own environment's.
    std::map<QString, QString> extraEnvironment;
};

} // namespace
