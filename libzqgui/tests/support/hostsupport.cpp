#include "support/hostsupport.h"

#include "support/gltestcontext.h"
#include "qrchildreport.h"

#include "host/czqrglview_linux.h"
#include "render/cdisplaywindow.h"

#include "../../../libzqr/tests/support/tickuntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

bool ensureHostApplication(std::string* why)
{
    return GlTestContext::ensureApplication(why);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// libXext, which the OpenGL library loads, keeps its records of each display in its own
// globals, and closing the display unloads it: the leak checker at exit would then find
// those records held by nothing, from code it can no longer name. Loaded here for the whole
// process (as the program keeps it, startup::keepGlDriversMapped), it stays mapped.
[[maybe_unused]] const bool xextKept = dlopen("libXext.so.6", RTLD_NOW | RTLD_NODELETE) != nullptr;
#endif

// Whether this process has the display, or its parent has it and waits for this process.
bool displayHeld = false;
const char* const kHeldByParent = "QR_HOST_DISPLAY_HELD";

} // namespace

bool holdDisplay(std::string* why)
{
    bool& held = displayHeld;
    if (held || std::getenv(kHeldByParent))
        return held = true;
    std::string name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    for (char& c : name)
        if (c == '/' || c == ':')
            c = '_';
    const QString path = QDir(QDir::tempPath()).filePath(QString("qr_host_tests%1.lock").arg(name.c_str()));
    // Kept open for the life of the process: the lock goes with it, however the process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot open " + path.toStdString();
        return false;
    }
    held = waitUntil([fd] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, 240000);
    if (!held) {
        ::close(fd);
        *why = "another test process kept the display for 240 s";
    }
    return held;
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool waitWhileProgressing(const std::function<bool()>& done, const std::function<size_t()>& progress, int stallMs,
                          int capMs)
{
    QElapsedTimer all;
    all.start();
    QElapsedTimer still;
    still.start();
    size_t seen = progress();
    while (!done()) {
        if (const size_t step = progress(); step != seen) {
            seen = step;
            still.restart();
        }
        if (still.elapsed() > stallMs || all.elapsed() > capMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

int runTool(const QString& program, const QStringList& args, QByteArray* output)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // A tool takes as long as the machine lets it (the stack generator's minute becomes
    // several on a loaded one): the wait lasts while this process's children work, their
    // processor time and their reads and writes, and ends once they have stood still for
    // kToolStallSeconds, or after four minutes in all.
    constexpr int kToolStallSeconds = 30;
    if (!qrtest::tickWhileProgressing([&] { process.waitForFinished(100); },
                                      [&] { return process.state() == QProcess::NotRunning; },
                                      qrtest::sampledEvery(std::chrono::milliseconds(100), qrtest::childProcessSteps),
                                      kToolStallSeconds)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool isChildRun()
{
    return std::getenv("QR_HOST_CHILD") != nullptr;
}

QImage imageFromPpm(const std::vector<uint8_t>& ppm, int width, int height)
{
    const size_t bytes = size_t(width) * size_t(height) * 3;
    if (width < 1 || height < 1 || ppm.size() < bytes)
        return QImage();
    QImage picture(width, height, QImage::Format_RGB32);
    const uint8_t* p = ppm.data() + (ppm.size() - bytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3)
            picture.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    return picture;
}

void expectChildRunPasses(const char* filter, const std::vector<std::pair<const char*, const char*>>& env)
{
    std::string why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QR_HOST_CHILD", "1");
    if (displayHeld)
        environment.insert(kHeldByParent, "1");
    for (const auto& [name, value] : env)
        environment.insert(name, value);
    QByteArray output;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    // LeakSanitizer's own tracer thread could die while it stopped the child's threads
    // for the final leak check ("Tracer caught signal 11"), after every test passed. The
    // test environment turns off the cause it is known for (scripts/test-env.sh); should
    // it still happen, that run is repeated once. Any other failure counts at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QString("--gtest_filter=") + filter};
        // The child's own report counts its tests where they ran (scripts/ctest_summary.py).
        if (const std::string report = testpaths::childReportOption(filter); !report.empty())
            arguments << QString::fromStdString(report);
        child.start(QFile::decodeName("/proc/self/exe"), arguments);
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForFinished(240000)) << "the child run did not end";
        output = child.readAll();
        status = child.exitStatus();
        code = child.exitCode();
        const bool tracerDied = output.contains("Tracer caught signal") && output.contains("[  PASSED  ]") &&
                                !output.contains("[  FAILED  ]");
        if (!tracerDied)
            break;
    }
    EXPECT_EQ(status, QProcess::NormalExit);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

std::shared_ptr<LogWidget> LogWidget::make(const CGuiRect& rect, const CColorf& background)
{
    auto w = std::make_shared<LogWidget>();
    w->init();
    w->setGeometry(rect);
    w->setBackgroundColor(background);
    return w;
}

void LogWidget::event(CGuiEvent* e)
{
    static const std::map<CGuiEvent::EventType, const char*> names = {
        {CGuiEvent::TouchTap, "TouchTap"},
        {CGuiEvent::TouchLongTap, "TouchLongTap"},
        {CGuiEvent::TouchScrollBegan, "TouchScrollBegan"},
        {CGuiEvent::TouchScroll, "TouchScroll"},
        {CGuiEvent::TouchScrollEnded, "TouchScrollEnded"},
        {CGuiEvent::TouchScaleBegan, "TouchScaleBegan"},
        {CGuiEvent::TouchScale, "TouchScale"},
        {CGuiEvent::TouchScaleEnded, "TouchScaleEnded"},
        {CGuiEvent::MouseMove, "MouseMove"},
        {CGuiEvent::MouseDown, "MouseDown"},
        {CGuiEvent::MouseUp, "MouseUp"},
        {CGuiEvent::MouseClick, "MouseClick"},
        {CGuiEvent::MouseDblClick, "MouseDblClick"},
        {CGuiEvent::MouseDragBegin, "MouseDragBegin"},
        {CGuiEvent::MouseDrag, "MouseDrag"},
        {CGuiEvent::MouseDragEnd, "MouseDragEnd"},
        {CGuiEvent::Wheel, "Wheel"},
    };
    if (e) {
        const auto name = names.find(e->eventType());
        if (name != names.end()) {
            std::string line = name->second;
            const auto point = [](const CPointx<int>& p) {
                return std::to_string(p.x_sc()) + "," + std::to_string(p.y_sc());
            };
            const auto pointf = [](const CPointx<float>& p) {
                return std::to_string(int(p.x_sc())) + "," + std::to_string(int(p.y_sc()));
            };
            if (auto* wheel = dynamic_cast<CWheelEvent*>(e))
                line += " " + point(wheel->pos()) + " d" + std::to_string(int(wheel->deltaX())) + ","
                        + std::to_string(int(wheel->deltaY()));
            else if (auto* drag = dynamic_cast<CMouseDragEvent*>(e))
                line += " " + point(drag->pos()) + " from " + point(drag->startPosition()) + " by "
                        + point(drag->delta());
            else if (auto* mouse = dynamic_cast<CMouseEvent*>(e))
                line += " " + point(mouse->pos()) + " b" + std::to_string(int(mouse->mouseButton()));
            else if (auto* scale = dynamic_cast<CTouchEventScale*>(e))
                line += " " + point(scale->pos()) + " x" + std::to_string(scale->scaleFactor()).substr(0, 4);
            else if (auto* touch = dynamic_cast<CTouchEvent*>(e))
                line += " " + point(touch->pos()) + " t" + pointf(touch->translation());
            log.push_back(line);
        }
        if (e->eventType() == CGuiEvent::ScreenDensityFactorChanged)
            if (auto* density = dynamic_cast<CScreenDensityChangedEvent*>(e))
                densities.push_back(density->densityFactor());
        if (e->eventType() == CGuiEvent::Update) {
            ++ticks;
            if (auto* update = dynamic_cast<CUpdateEvent*>(e))
                lastElapsed = update->elapsed();
            if (animating)
                needRedraw();
        }
    }
    CWidget::event(e);
}

void HostWindow::SetUp()
{
    std::string why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(holdDisplay(&why)) << why;
    host = std::make_unique<TestHost>();
    host->resize(kWidth, kHeight);
    host->move(60, 60);
    ASSERT_TRUE(host->setRenderType(rtOpenGL2));
    wm = std::make_shared<CWindowManager>();
    wm->setDisplayWindow(host->displayWindow());
    desktop = wm->createDesktop();
    root = LogWidget::make(CGuiRect::fromUnits(0, 0, kWidth, kHeight, 1.0f), CColorf(1, 0, 0, 1));
    child = LogWidget::make(CGuiRect::fromUnits(kChildLeft, kChildTop, kChildRight, kChildBottom, 1.0f),
                            CColorf(0, 1, 0, 1));
    root->children().addChild(child);
    desktop->addWidget(root);
    host->setWindowManager(wm);
    host->show();
    settle();
}

void HostWindow::TearDown()
{
    if (host)
        host->stop();
    host.reset();
}

bool TestHost::waitUntilShownAndDrawn()
{
    return QTest::qWaitForWindowExposed(this, 20000) && waitUntil([this] { return frames > 0; });
}

QImage TestHost::grab() const
{
    return screen()->grabWindow(winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void HostWindow::settle()
{
    ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    root->log.clear();
    child->log.clear();
}

QImage HostWindow::grabScreen() const
{
    return host->grab();
}
