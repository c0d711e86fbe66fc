// The host widget in a real window on the X display: the desktop's pixels on screen, mouse
// and wheel input from QTest and from the X server (xdotool) as GUI events in widget
// pixels, one frame per tick while something asks for frames and none otherwise, and Qt's
// gestures as touch events.
#include "support/hostsupport.h"

#include "animate/canimate.h"
#include "core/tickpace.h"
#include "host/czqrglview_linux.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"

#include <unistd.h>
#include <QDir>
#include <QStandardPaths>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using Log = std::vector<std::string>;

namespace {

// Compares two images of the same size channel by channel; the number of pixels off by more
// than `tolerance`, with the first one described in `where`.
int differingPixels(const QImage& got, const QImage& want, int tolerance, std::string* where)
{
    if (got.size() != want.size()) {
        *where = "sizes differ";
        return got.width() * got.height();
    }
    int count = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = want.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance
                || std::abs(qBlue(a) - qBlue(b)) > tolerance) {
                if (count++ == 0)
                    *where = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return count;
}

// The picture the host must show, drawn by ImageMagick: a red surface with a green
// rectangle, all in pixels of density `d`.
QImage referenceImage(int width, int height, QRect green, const QString& file)
{
    const QString rect = QString("rectangle %1,%2 %3,%4")
                             .arg(green.left())
                             .arg(green.top())
                             .arg(green.right())
                             .arg(green.bottom());
    if (runTool("convert", {"-size", QString("%1x%2").arg(width).arg(height), "xc:#ff0000", "-fill", "#00ff00",
                            "-draw", rect, file})
        != 0)
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Screenshots stay for a person to look at, in a folder of the user's own: a picture another
// user left under the same name in the shared temporary folder cannot be overwritten.
QString artifactPath(const QString& name)
{
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("qr-host-%1").arg(::getuid()));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Pixels

TEST_F(HostWindow, ShowsTheDesktopAsAReferenceImageHasIt)
{
    const QImage shot = grabScreen();
    const QString shotFile = artifactPath("qr_host_window.png");
    ASSERT_TRUE(shot.save(shotFile)) << shotFile.toStdString();
    const QImage want = referenceImage(kWidth, kHeight, QRect(QPoint(kChildLeft, kChildTop), QPoint(kChildRight - 1, kChildBottom - 1)),
                                       artifactPath("qr_host_reference.png"));
    ASSERT_FALSE(want.isNull()) << "ImageMagick's convert did not make the reference";
    std::string where;
    // Flat colours through the software renderer: 2 levels of tolerance per channel.
    EXPECT_EQ(differingPixels(shot, want, 2, &where), 0) << "first at " << where << "; see "
                                                         << shotFile.toStdString();
}

TEST_F(HostWindow, AfterAResetTheNextFrameMakesItsGlObjectsAgain)
{
    CGraphicContext& gc = host->displayWindow()->gc();
    ASSERT_TRUE(gc.isCreatedStandardObjects());
    host->resetAllObjects();
    EXPECT_FALSE(gc.isCreatedStandardObjects());
    const int before = host->frames;
    host->needRedraw();
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before; }));
    EXPECT_TRUE(gc.isCreatedStandardObjects());
    // The frame after the reset is the desktop again, drawn with the new programs.
    const QImage shot = host->view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(kChildLeft + 5, kChildTop + 5), qRgb(0, 255, 0));
}

// A grab runs the view's paint pass, which counts every change asked for until then as
// drawn: that pass swaps its frame too, or the screen would keep the old picture.
TEST_F(HostWindow, AChangeThatAGrabDrewReachesTheScreenToo)
{
    const QPoint inChild(kChildLeft + 5, kChildTop + 5);
    ASSERT_EQ(grabScreen().pixel(inChild), qRgb(0, 255, 0));
    child->setVisible(false);
    const QImage grabbed = host->view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(grabbed.pixel(inChild), qRgb(255, 0, 0)) << "the grab drew the child";
    const auto shownOnScreen = [&] {
        host->onUpdate();
        return grabScreen().pixel(inChild) == qRgb(255, 0, 0);
    };
    EXPECT_TRUE(waitUntil(shownOnScreen)) << "the screen still shows the hidden child";
}

TEST_F(HostWindow, SurfaceSizeAndDensityReachTheDisplayWindow)
{
    const auto display = host->displayWindow();
    const qreal ratio = host->view()->devicePixelRatioF();
    EXPECT_EQ(display->size().width(), int(kWidth * ratio));
    EXPECT_EQ(display->size().height(), int(kHeight * ratio));
    EXPECT_FLOAT_EQ(host->screenPixelRatio(), float(ratio));
    EXPECT_EQ(wm->windowSize().width(), int(kWidth * ratio));
    ASSERT_FALSE(root->densities.empty());
    EXPECT_FLOAT_EQ(root->densities.back(), float(ratio));
    EXPECT_TRUE(display->gc().isValid());
}

// ---------------------------------------------------------------------------------------
// Mouse input through Qt's window-system path

namespace {

struct MouseStep
{
    enum Kind { Press, Release, Move, DoubleClick } kind;
    Qt::MouseButton button;
    int x, y;
};

struct MouseCase
{
    const char* name;
    std::vector<MouseStep> steps;
    Log child;   // what the green child logs
};

} // namespace

TEST_F(HostWindow, QtMouseInputArrivesAsGuiEventsInWidgetPixels)
{
    using S = MouseStep;
    const Qt::MouseButton L = Qt::LeftButton, R = Qt::RightButton;
    const MouseCase cases[] = {
        {"press and release without moving",
         {{S::Press, L, 50, 40}, {S::Release, L, 50, 40}},
         {"MouseDown 50,40 b1", "MouseClick 50,40 b1", "MouseUp 50,40 b1"}},
        {"moves below 7 units send nothing; the one reaching 7 begins the drag",
         {{S::Press, L, 50, 40}, {S::Move, L, 53, 43}, {S::Move, L, 54, 43}, {S::Move, L, 70, 60},
          {S::Release, L, 70, 60}},
         {"MouseDown 50,40 b1", "MouseDragBegin 50,40 from 50,40 by 0,0", "MouseDrag 54,43 from 50,40 by 4,3",
          "MouseDrag 70,60 from 50,40 by 20,20", "MouseDragEnd 70,60 from 0,0 by 0,0", "MouseUp 70,60 b1"}},
        {"a right-button drag reports button 4",
         {{S::Press, R, 60, 50}, {S::Move, R, 60, 58}, {S::Release, R, 60, 58}},
         {"MouseDown 60,50 b4", "MouseDragBegin 60,50 from 60,50 by 0,0", "MouseDrag 60,58 from 60,50 by 0,8",
          "MouseDragEnd 60,58 from 0,0 by 0,0", "MouseUp 60,58 b4"}},
        {"a move without a button is a MouseMove",
         {{S::Move, Qt::NoButton, 45, 35}},
         {"MouseMove 45,35 b0"}},
        {"a double click: Qt sends press, release, double click, release",
         {{S::DoubleClick, L, 50, 40}},
         {"MouseDown 50,40 b1", "MouseClick 50,40 b1", "MouseUp 50,40 b1", "MouseDblClick 50,40 b1"}},
    };
    QWindow* window = host->windowHandle();
    ASSERT_TRUE(window);
    for (const MouseCase& c : cases) {
        // The pointer rests where the case begins (one unit off for a move), so that Qt
        // adds no move of its own before a press.
        const MouseStep& first = c.steps.front();
        const int off = first.kind == MouseStep::Move ? 1 : 0;
        QTest::mouseMove(window, window->mapFromGlobal(global(first.x - off, first.y - off)));
        child->log.clear();
        for (const MouseStep& s : c.steps) {
            const QPoint p = window->mapFromGlobal(global(s.x, s.y));
            switch (s.kind) {
            case S::Press:
                QTest::mousePress(window, s.button, {}, p);
                break;
            case S::Release:
                QTest::mouseRelease(window, s.button, {}, p);
                break;
            case S::Move:
                QTest::mouseMove(window, p);
                break;
            case S::DoubleClick:
                QTest::mouseDClick(window, s.button, {}, p);
                break;
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(child->log, c.child) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Input from the X server

// Runs in a process of its own: input that QTest injected earlier leaves Qt's idea of the
// pointer out of step with the X server's.
class HostXInput : public HostWindow
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of HostXServer";
        HostWindow::SetUp();
    }
};

TEST(HostXServer, XInputArrivesAsGuiEventsInWidgetPixels)
{
    expectChildRunPasses("HostXInput.*", {});
}

TEST_F(HostXInput, XInputArrivesAsGuiEventsInWidgetPixels)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    const auto xdo = [](const QStringList& args) { return runTool("xdotool", args); };
    const auto at = [this](int x, int y) {
        const QPoint g = global(x, y);
        return QStringList{"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())};
    };
    const auto withoutMoves = [this] {
        Log kept;
        for (const std::string& line : child->log)
            if (line.rfind("MouseMove", 0) != 0)
                kept.push_back(line);
        return kept;
    };
    const auto waitFor = [&](std::size_t count) {
        return waitUntil([&] { return withoutMoves().size() >= count; });
    };

    const auto dump = [this] {
        std::string text;
        for (const std::string& line : child->log)
            text += line + "; ";
        return text;
    };

    // The pointer comes from another place, so that the X server reports a motion.
    ASSERT_EQ(xdo(at(10, 10)), 0);
    ASSERT_EQ(xdo(at(50, 40)), 0);
    ASSERT_TRUE(waitUntil([this] { return !child->log.empty() && child->log.back() == "MouseMove 50,40 b0"; }))
        << "the pointer's arrival was not seen: " << dump();

    // A click.
    child->log.clear();
    ASSERT_EQ(xdo({"click", "1"}), 0);
    ASSERT_TRUE(waitFor(3)) << dump();
    EXPECT_EQ(withoutMoves(), (Log{"MouseDown 50,40 b1", "MouseClick 50,40 b1", "MouseUp 50,40 b1"}));

    // A drag past the threshold, pressed far enough from the click to be no double click:
    // 6 units send nothing, 16 begin and continue it.
    ASSERT_EQ(xdo(at(80, 70)), 0);
    ASSERT_TRUE(waitUntil([this] { return child->log.back() == "MouseMove 80,70 b0"; })) << dump();
    child->log.clear();
    ASSERT_EQ(xdo({"mousedown", "1"}), 0);
    ASSERT_TRUE(waitFor(1)) << dump();
    ASSERT_EQ(xdo(at(86, 70)), 0);
    ASSERT_EQ(xdo(at(90, 76)), 0);
    ASSERT_TRUE(waitFor(3)) << dump();
    ASSERT_EQ(xdo({"mouseup", "1"}), 0);
    ASSERT_TRUE(waitFor(5)) << dump();
    EXPECT_EQ(withoutMoves(), (Log{"MouseDown 80,70 b1", "MouseDragBegin 80,70 from 80,70 by 0,0",
                                   "MouseDrag 90,76 from 80,70 by 10,6", "MouseDragEnd 90,76 from 0,0 by 0,0",
                                   "MouseUp 90,76 b1"}));
    for (const std::string& line : child->log)
        EXPECT_NE(line.rfind("MouseMove", 0), 0u) << "no MouseMove while the button is held: " << line;

    // Wheel notches: button 4 is one notch away from the user, 5 one towards.
    child->log.clear();
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_TRUE(waitFor(1)) << dump();
    ASSERT_EQ(xdo({"click", "5"}), 0);
    ASSERT_TRUE(waitFor(2)) << dump();
    EXPECT_EQ(withoutMoves(), (Log{"Wheel 90,76 d0,120", "Wheel 90,76 d0,-120"}));
}

// ---------------------------------------------------------------------------------------
// Ticks and frames

TEST_F(HostWindow, RedrawRequestsWithinATickDrawOneFrameAfterIt)
{
    const int before = host->frames;
    host->needRedraw();
    host->needRedraw();
    wm->needRedraw();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(host->frames, before) << "a frame is drawn only by a tick";
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(host->frames, before + 1);
}

// A controller that hears the same window manager may flip the view before the host's
// tick: the request that frame drew is not drawn a second time, while one asked after it
// still is.
TEST_F(HostWindow, ARedrawThatAnotherPaintDrewIsNotDrawnAgain)
{
    const auto settle = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    const int before = host->frames;
    wm->needRedraw();
    host->flip();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before; }));
    settle();
    ASSERT_EQ(host->frames, before + 1);
    host->onUpdate();
    settle();
    EXPECT_EQ(host->frames, before + 1) << "the tick drew the same picture again";

    wm->needRedraw();
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before + 1; })) << "a later request was not drawn";
    settle();
    EXPECT_EQ(host->frames, before + 2);
}

// The window manager's request reaches a controller that flips the view before it reaches
// the host (a decoder's thread tells both in turn, and the paint may come in between): the
// host's tick draws no second frame of it, while a request made after the paint still is.
TEST_F(HostWindow, ARedrawPaintedBeforeTheHostHeardItIsNotDrawnAgain)
{
    const auto settle = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    auto heard = std::make_shared<CWindowManager>();
    heard->setDisplayWindow(host->displayWindow());
    heard->createDesktop();
    bool paintFirst = true;
    // Connected before the host, so it hears each request first.
    CSlot controller = heard->signal_needRedraw().connect([&] {
        if (!paintFirst)
            return;
        const int before = host->frames;
        host->flip();
        waitUntil([&] { return host->frames > before; });
    });
    host->setWindowManager(heard);
    settle();
    host->onUpdate();
    settle();
    const int before = host->frames;
    heard->needRedraw();
    ASSERT_EQ(host->frames, before + 1) << "the controller's flip was not painted";
    host->onUpdate();
    settle();
    EXPECT_EQ(host->frames, before + 1) << "the tick drew the same picture again";

    paintFirst = false;
    heard->needRedraw();
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before + 1; })) << "a later request was not drawn";
    settle();
    EXPECT_EQ(host->frames, before + 2);
    controller.disconnect();
}

// A request made on another thread while the tick's queued draw call still runs, after the
// frame that call asked for was painted, is drawn on the next tick: nothing else may ask for
// a frame for a long time (a window at rest after the camera went).
TEST_F(HostWindow, ARedrawAskedWhileTheDrawCallRunsIsDrawnOnTheNextTick)
{
    const auto settle = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    root->animating = false;
    const int before = host->frames;
    int painted = -1;
    host->afterDraw = [&] {
        // The frame asked for is painted, then the other thread asks again.
        if (!waitUntil([&] { return host->frames > before; }))
            return;
        painted = host->frames;
        std::thread([&] { host->needRedraw(); }).join();
    };
    wm->needRedraw();
    host->onUpdate();
    ASSERT_EQ(painted, before + 1) << "the tick did not paint the frame it asked for";
    settle();
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > painted; })) << "the request made during the draw call was lost";
    settle();
    EXPECT_EQ(host->frames, painted + 1);
}

TEST_F(HostWindow, AnimatingDrawsOneFramePerTickAndIdleDrawsNone)
{
    root->animating = true;
    for (int tick = 1; tick <= 5; ++tick) {
        const int before = host->frames;
        host->onUpdate();
        ASSERT_TRUE(waitUntil([&] { return host->frames > before; })) << "tick " << tick;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(host->frames, before + 1) << "tick " << tick;
    }
    // The last animated tick asked for one more frame; the next tick draws it.
    host->onUpdate();
    root->animating = false;
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->view()->context() != nullptr; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const int idle = host->frames;
    for (int tick = 0; tick < 5; ++tick) {
        host->onUpdate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(host->frames, idle) << "idle ticks draw nothing";
}

// A frame is drawn into the view's own window and swapped there: the window around the view
// is not repainted (composed again) for it, so a frame costs the view's area whatever the
// window's size. Qt asks a widget window to repaint through an update request; the frames
// drawn meanwhile are the view's alone.
TEST_F(HostWindow, AFrameRepaintsTheViewAloneNotTheWindowAroundIt)
{
    struct UpdateCounter : QObject
    {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            requests += event->type() == QEvent::UpdateRequest ? 1 : 0;
            return false;
        }
    } counter;
    host->installEventFilter(&counter);
    root->animating = true;
    const int before = host->frames;
    for (int tick = 1; tick <= 10; ++tick) {
        const int drawn = host->frames;
        host->onUpdate();
        ASSERT_TRUE(waitUntil([&] { return host->frames > drawn; })) << "tick " << tick;
    }
    root->animating = false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    host->removeEventFilter(&counter);
    EXPECT_GE(host->frames - before, 10);
    EXPECT_EQ(counter.requests, 0) << "the window was repainted " << counter.requests << " times for "
                                   << host->frames - before << " frames of the view";
    // The frames still reach the screen: the desktop's red and green where they lie.
    const QImage shot = grabScreen();
    EXPECT_EQ(shot.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(kChildLeft + 5, kChildTop + 5), qRgb(0, 255, 0));
}

// A tick with nothing animating and nothing to draw slows the timer to its idle beat; a
// redraw asked for (from any thread) or an animation brings the full pace back.
TEST_F(HostWindow, AnIdleHostBeatsSlowlyUntilARedrawOrAnAnimation)
{
    root->animating = false;
    for (int tick = 0; tick < 3; ++tick) {
        host->onUpdate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(host->tickInterval(), coretickpace::kHostIdleBeatMs);
    std::thread([&] { host->needRedraw(); }).join();
    ASSERT_TRUE(waitUntil([&] { return host->tickInterval() == coretickpace::kBeatMs; }));
    host->onUpdate();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    host->onUpdate();
    EXPECT_EQ(host->tickInterval(), coretickpace::kHostIdleBeatMs);
    root->animating = true;
    host->onUpdate();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host->tickInterval(), coretickpace::kBeatMs);
}

// A host's beat follows its own duties only: an animation keeps the full pace, a step of it
// every beat until it ends, and the slow beat comes back after it; the core's work (a
// command going out, a running program) leaves the host's beat slow. An animation started
// outside the host's tick (by the core's work, say) wakes the host: its first step comes
// at once, not at the end of a slow beat.
TEST_F(HostWindow, TheHostBeatFollowsItsOwnAnimationsNotTheCoresWork)
{
    struct Case
    {
        const char* name;
        bool animation; // one of kDurationMs starts before the ticks
        bool coreBusy;  // the core notes itself busy before every tick
        int beat;       // the host's beat while it runs
    };
    constexpr float kDurationMs = 500.0f;
    const Case cases[] = {
        {"nothing of its own", false, false, coretickpace::kHostIdleBeatMs},
        {"the core at work", false, true, coretickpace::kHostIdleBeatMs},
        {"an animation", true, false, coretickpace::kBeatMs},
        {"an animation while the core works", true, true, coretickpace::kBeatMs},
    };
    root->animating = false;
    CSysWidget::Clock::time_point now = CSysWidget::Clock::now();
    host->fakeNow = now;
    // One beat of the host's timer: its interval passes on the host's clock.
    const auto beat = [&] {
        now += std::chrono::milliseconds(host->tickInterval());
        host->fakeNow = now;
        host->onUpdate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    for (int tick = 0; tick < 3; ++tick)
        beat();
    ASSERT_EQ(host->tickInterval(), coretickpace::kHostIdleBeatMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> steps;
        CAnimate animation;
        animation.setDuration(kDurationMs);
        animation.setFuncDuration([&steps](float progress) { steps.push_back(progress); });
        const uint64_t ticks = host->ticksRun();
        if (c.animation)
            animation.start();
        // The wake's tick, when the start woke the host, on the clock's same instant.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(host->ticksRun() - ticks, c.animation ? 1u : 0u);
        CAnimateCore& animations = CAnimateCore::animateCore();
        int beats = 0;
        while (animations.isRunning(animation) && beats < 200) {
            ASSERT_EQ(host->tickInterval(), c.beat) << "beat " << beats;
            if (c.coreBusy)
                coretickpace::noteBusy();
            beat();
            ++beats;
        }
        if (!c.animation) {
            if (c.coreBusy)
                coretickpace::noteBusy();
            beat();
        }
        // Every step a full-pace beat after the one before, the first one at the start.
        if (c.animation) {
            ASSERT_GE(steps.size(), 2u);
            EXPECT_FLOAT_EQ(steps.back(), 1.0f);
            EXPECT_NEAR(steps[1] - steps[0], float(coretickpace::kBeatMs) / kDurationMs, 1e-4f);
            EXPECT_EQ(steps.size(), 1u + size_t(int(kDurationMs) / coretickpace::kBeatMs));
        }
        // Done with its own duties, the host beats slowly again whatever the core does.
        if (c.coreBusy)
            coretickpace::noteBusy();
        beat();
        EXPECT_EQ(host->tickInterval(), coretickpace::kHostIdleBeatMs);
        coretickpace::takeBusy();
    }
}

// Work that ends on another thread wakes one tick at once: with the timer stopped, the
// woken tick alone runs the queued result and draws the frame it asks for.
TEST_F(HostWindow, WorkEndedOnAnotherThreadIsTickedAndDrawnAtOnce)
{
    root->animating = false;
    host->onUpdate();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_FALSE(host->isRunning());
    const std::shared_ptr<CTickWake> wake = child->tickWake();
    ASSERT_TRUE(wake) << "the host hands its wake to the window manager";
    const uint64_t ticks = host->ticksRun();
    const uint64_t posts = wake->postsMade();
    const int frames = host->frames;
    std::atomic<bool> ran{false};
    std::thread([&] {
        host->executionQueue().invokeQueued([&] {
            ran = true;
            child->needRedraw();
        });
        wake->wake();
        wake->wake();
    }).join();
    ASSERT_TRUE(waitUntil([&] { return ran.load() && host->frames > frames; }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(host->ticksRun(), ticks + 1) << "one tick, the woken one";
    EXPECT_EQ(wake->postsMade(), posts + 1) << "wakes before the tick are one post";
    EXPECT_EQ(host->frames, frames + 1);
}

// A call queued from another thread for a queue the host drains in its ticks wakes that
// host: with the timer stopped, the woken tick alone runs it.
TEST_F(HostWindow, ACallQueuedForAQueueTheHostDrainsWakesIt)
{
    root->animating = false;
    host->onUpdate();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_FALSE(host->isRunning());
    const uint64_t ticks = host->ticksRun();
    std::atomic<bool> ran{false};
    std::thread([&] { host->executionQueue().invokeQueued([&] { ran = true; }); }).join();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); })) << "the call waited for a beat that never came";
    EXPECT_EQ(host->ticksRun(), ticks + 1);
}

TEST_F(HostWindow, TheTimerTicksTheWindowManagerEveryTenMilliseconds)
{
    EXPECT_FALSE(host->isRunning()) << "the timer starts only with start()";
    root->animating = true;
    const int ticks = root->ticks;
    const int frames = host->frames;
    host->start();
    ASSERT_TRUE(waitUntil([&] { return root->ticks >= ticks + 10 && host->frames > frames; }));
    host->stop();
    root->animating = false;
    // Frames follow requests made by ticks: never more than one per tick.
    EXPECT_LE(host->frames - frames, root->ticks - ticks + 1);
    EXPECT_GE(root->lastElapsed, 0.0f);
}

namespace {

// Puts the host on a fake clock and brings its count to a whole millisecond of it (the
// time since construction left part of one over): steps of a microsecond until a tick
// counts one. False when no tick did.
bool alignTicksToFakeClock(TestHost& host, const LogWidget& root)
{
    host.fakeNow = CSysWidget::Clock::now();
    host.onUpdate();
    for (int step = 0; step <= 1000; ++step) {
        *host.fakeNow += std::chrono::microseconds(1);
        host.onUpdate();
        if (root.lastElapsed == 1.0f)
            return true;
    }
    return false;
}

} // namespace

TEST_F(HostWindow, ATickReportsWholeMillisecondsAndCarriesTheRestToTheNext)
{
    ASSERT_TRUE(alignTicksToFakeClock(*host, *root));
    const struct
    {
        std::chrono::microseconds step;
        float want;
    } cases[] = {{std::chrono::microseconds(10000), 10.0f}, {std::chrono::microseconds(25900), 25.0f},
                 {std::chrono::microseconds(0), 0.0f},      {std::chrono::microseconds(999), 1.0f},
                 {std::chrono::microseconds(100), 0.0f},    {std::chrono::microseconds(1), 1.0f},
                 {std::chrono::microseconds(999), 0.0f}};
    for (const auto& c : cases) {
        *host->fakeNow += c.step;
        host->onUpdate();
        EXPECT_FLOAT_EQ(root->lastElapsed, c.want) << c.step.count() << " us";
    }
}

TEST_F(HostWindow, TicksFasterThanAMillisecondAddUpToTheTimeThatPassed)
{
    ASSERT_TRUE(alignTicksToFakeClock(*host, *root));
    const struct
    {
        std::chrono::microseconds step;
        int ticks;
    } cases[] = {{std::chrono::microseconds(250), 4000}, {std::chrono::microseconds(999), 1000},
                 {std::chrono::microseconds(1), 3000}};
    for (const auto& c : cases) {
        const auto before = *host->fakeNow;
        float total = 0.0f;
        for (int i = 0; i < c.ticks; ++i) {
            *host->fakeNow += c.step;
            host->onUpdate();
            total += root->lastElapsed;
        }
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(*host->fakeNow - before).count();
        // What a tick has not counted yet is less than a millisecond.
        EXPECT_GE(total, float(passed - 1)) << c.step.count() << " us x " << c.ticks;
        EXPECT_LE(total, float(passed + 1)) << c.step.count() << " us x " << c.ticks;
    }
}

TEST_F(HostWindow, QueuedCallsRunOnTheNextTickInOrder)
{
    std::vector<int> ran;
    host->executionQueue().invokeQueued([&] { ran.push_back(1); });
    host->executionQueue().invokeQueued([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    host->onUpdate();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(HostWindow, ANewWindowManagerLearnsTheDensityAtOnce)
{
    auto other = std::make_shared<CWindowManager>();
    auto widget = LogWidget::make(CGuiRect::fromUnits(0, 0, 10, 10, 1.0f), CColorf(0, 0, 1, 1));
    other->createDesktop()->addWidget(widget);
    host->setWindowManager(other);
    EXPECT_EQ(widget->densities, (std::vector<float>{host->screenPixelRatio()}));
}

TEST_F(HostWindow, WithoutAWindowManagerInputIsDroppedAndTicksGoOn)
{
    host->setWindowManager(nullptr);
    wm.reset();
    desktop.reset();
    // The window manager is gone: the widgets it held go with it.
    std::vector<int> ran;
    host->executionQueue().invokeQueued([&] { ran.push_back(1); });
    QWindow* window = host->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(50, 40));
    host->onUpdate();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    host->needRedraw();
    const int before = host->frames;
    host->onUpdate();
    ASSERT_TRUE(waitUntil([&] { return host->frames > before; })) << "frames still draw, empty";
}

// ---------------------------------------------------------------------------------------
// Gestures

namespace {

struct GestureStep
{
    enum Kind { Pan, Pinch, PinchNoScale, Tap, Advance, MouseRelease, MousePress, Wheel } kind;
    Qt::GestureState state;
    double a, b;   // pan: delta; pinch: total scale; tap: local position; advance: ms
};

struct GestureCase
{
    const char* name;
    std::vector<GestureStep> steps;
    Log want;   // what the green child logs
};

} // namespace

TEST_F(HostWindow, GesturesBecomeTouchEventsInWidgetPixels)
{
    using G = GestureStep;
    const Qt::GestureState S = Qt::GestureStarted, U = Qt::GestureUpdated, F = Qt::GestureFinished,
                           C = Qt::GestureCanceled;
    // Pans and taps happen at local (60, 50); pinches are centred there too. Each comes as
    // Qt reports it: a pan's hot spot and a pinch's centre on the screen, a tap's position
    // in the widget.
    const GestureCase cases[] = {
        {"a pinch to 1.04 sends nothing", {{G::Pinch, S, 1.0, 0}, {G::Pinch, U, 1.04, 0}, {G::Pinch, F, 1.04, 0}}, {}},
        {"exactly 1.05 in single precision still sends nothing", {{G::Pinch, U, 1.05, 0}, {G::Pinch, F, 1.05, 0}}, {}},
        {"a pinch to 1.06 begins at 1.0, scales by the total factor and ends",
         {{G::Pinch, U, 1.06, 0}, {G::Pinch, U, 1.2, 0}, {G::PinchNoScale, U, 1.5, 0}, {G::Pinch, F, 1.3, 0}},
         {"TouchScaleBegan 60,50 x1.00", "TouchScale 60,50 x1.06", "TouchScale 60,50 x1.20",
          "TouchScaleEnded 60,50 x1.30"}},
        {"a shrinking pinch counts too",
         {{G::Pinch, U, 0.9, 0}, {G::Pinch, C, 0.9, 0}},
         {"TouchScaleBegan 60,50 x1.00", "TouchScale 60,50 x0.90", "TouchScaleEnded 60,50 x0.90"}},
        {"a pan sends nothing below 10 units, then begins before its first scroll",
         {{G::Pan, S, 3, 0}, {G::Pan, U, 3, 3}, {G::Pan, U, 2, 0}, {G::Pan, U, 5, -2}, {G::Pan, F, 1, 1}},
         {"TouchScrollBegan 60,50 t0,0", "TouchScroll 60,50 t8,3", "TouchScroll 60,50 t13,1",
          "TouchScrollEnded 60,50 t14,2"}},
        {"a pan offset starts again from zero after a pan",
         {{G::Pan, S, 12, 0}, {G::Pan, F, 0, 0}, {G::Pan, S, 0, 10}, {G::Pan, C, 0, 0}},
         {"TouchScrollBegan 60,50 t0,0", "TouchScroll 60,50 t12,0", "TouchScrollEnded 60,50 t12,0",
          "TouchScrollBegan 60,50 t0,0", "TouchScroll 60,50 t0,10", "TouchScrollEnded 60,50 t0,10"}},
        {"a pan that ends below the threshold sends nothing", {{G::Pan, S, 4, 4}, {G::Pan, F, 1, 0}}, {}},
        {"during a pan mouse input is dropped, the wheel passes",
         {{G::Pan, S, 20, 0}, {G::MousePress, U, 0, 0}, {G::MouseRelease, U, 0, 0}, {G::Wheel, U, 0, 0},
          {G::Pinch, U, 1.5, 0}, {G::Pan, F, 0, 0}},
         {"TouchScrollBegan 60,50 t0,0", "TouchScroll 60,50 t20,0", "Wheel 60,50 d0,120",
          "TouchScrollEnded 60,50 t20,0"}},
        {"a short tap sends TouchTap at its place; the next mouse release is dropped",
         {{G::Tap, S, 60, 50}, {G::Advance, U, 100, 0}, {G::Tap, U, 60, 50}, {G::Tap, F, 60, 50},
          {G::MouseRelease, U, 0, 0}},
         {"TouchTap 60,50 t0,0"}},
        {"a tap held 600 ms sends one TouchLongTap and no TouchTap",
         {{G::Tap, S, 60, 50}, {G::Advance, U, 599, 0}, {G::Tap, U, 60, 50}, {G::Advance, U, 1, 0},
          {G::Tap, U, 60, 50}, {G::Advance, U, 100, 0}, {G::Tap, U, 60, 50}, {G::Tap, F, 60, 50},
          {G::MouseRelease, U, 0, 0}},
         {"TouchLongTap 60,50 t0,0"}},
        {"a canceled tap sends nothing and leaves mouse input alone",
         {{G::Tap, S, 60, 50}, {G::Tap, C, 60, 50}, {G::MousePress, U, 0, 0}, {G::MouseRelease, U, 0, 0}},
         {"MouseDown 60,50 b1", "MouseClick 60,50 b1", "MouseUp 60,50 b1"}},
    };
    QWindow* window = host->windowHandle();
    ASSERT_TRUE(window);
    const QPoint centre = global(60, 50);
    QTest::mouseMove(window, window->mapFromGlobal(centre));
    host->fakeNow = CSysWidget::Clock::now();
    for (const GestureCase& c : cases) {
        child->log.clear();
        for (const GestureStep& s : c.steps) {
            switch (s.kind) {
            case G::Pan:
                host->onPan(s.state, QPointF(centre) + QPointF(0.7, 0.7), QPointF(s.a, s.b));
                break;
            case G::Pinch:
            case G::PinchNoScale:
                host->onPinch(s.state, s.kind == G::Pinch, QPointF(centre) + QPointF(0.6, 0.6), s.a);
                break;
            case G::Tap:
                host->onTap(s.state, QPointF(s.a + 0.5, s.b + 0.5));
                break;
            case G::Advance:
                *host->fakeNow += std::chrono::milliseconds(int(s.a));
                break;
            case G::MousePress:
                QTest::mousePress(window, Qt::LeftButton, {}, window->mapFromGlobal(centre));
                break;
            case G::MouseRelease:
                QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(centre));
                break;
            case G::Wheel: {
                QWheelEvent wheel(QPointF(60, 50), QPointF(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(host.get(), &wheel);
                break;
            }
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(child->log, c.want) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Density 2, run by HostDensity.ScaleFactorTwoDoublesTheDensityThePixelsAndTheInput in a
// process of its own with QT_SCALE_FACTOR=2.

class HostDensityTwo : public HostWindow
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of HostDensity";
        HostWindow::SetUp();
    }
};

TEST_F(HostDensityTwo, DensityPixelsAndInputAreDoubled)
{
    EXPECT_FLOAT_EQ(host->screenPixelRatio(), 2.0f);
    ASSERT_FALSE(root->densities.empty());
    EXPECT_FLOAT_EQ(root->densities.back(), 2.0f);
    EXPECT_EQ(host->displayWindow()->size().width(), 2 * kWidth);
    EXPECT_EQ(host->displayWindow()->size().height(), 2 * kHeight);

    const QImage shot = grabScreen();
    const QString shotFile = artifactPath("qr_host_window_density2.png");
    shot.save(shotFile);
    const QImage want = referenceImage(2 * kWidth, 2 * kHeight,
                                       QRect(QPoint(2 * kChildLeft, 2 * kChildTop),
                                             QPoint(2 * kChildRight - 1, 2 * kChildBottom - 1)),
                                       artifactPath("qr_host_reference_density2.png"));
    ASSERT_FALSE(want.isNull());
    std::string where;
    EXPECT_EQ(differingPixels(shot, want, 2, &where), 0) << "first at " << where;

    // The drag threshold is 14 units at density 2; positions and deltas are in pixels.
    QWindow* window = host->windowHandle();
    const auto local = [&](int x, int y) { return window->mapFromGlobal(global(x, y)); };
    QTest::mouseMove(window, local(50, 40));
    child->log.clear();
    QTest::mousePress(window, Qt::LeftButton, {}, local(50, 40));
    QTest::mouseMove(window, local(57, 46));
    QTest::mouseMove(window, local(57, 47));
    QTest::mouseRelease(window, Qt::LeftButton, {}, local(57, 47));
    QCoreApplication::processEvents();
    EXPECT_EQ(child->log, (Log{"MouseDown 100,80 b1", "MouseDragBegin 100,80 from 100,80 by 0,0",
                               "MouseDrag 114,94 from 100,80 by 14,14", "MouseDragEnd 114,94 from 0,0 by 0,0",
                               "MouseUp 114,94 b1"}));

    // A pan's threshold and offsets scale the same way; a tap lands at its pixels.
    const QPoint centre = global(60, 50);
    host->onPan(Qt::GestureStarted, QPointF(centre), QPointF(15, 0));
    host->onPan(Qt::GestureUpdated, QPointF(centre), QPointF(6, 0));
    host->onPan(Qt::GestureFinished, QPointF(centre), QPointF(1, 0));
    host->onTap(Qt::GestureStarted, QPointF(60, 50));
    host->onTap(Qt::GestureFinished, QPointF(60, 50));
    ASSERT_GE(child->log.size(), 4u);
    EXPECT_EQ(Log(child->log.end() - 4, child->log.end()),
              (Log{"TouchScrollBegan 120,100 t0,0", "TouchScroll 120,100 t42,0", "TouchScrollEnded 120,100 t44,0",
                   "TouchTap 120,100 t0,0"}));
}
