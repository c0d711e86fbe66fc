#pragma once
// Host-test helpers: the tests' Qt application on the X display (xcb platform, so that X
// input and screen grabs reach real windows), a host widget that counts its frames and can run
// on a test clock, a widget that logs every GUI event it gets with its coordinates, and a
// window fixture showing a desktop in a host.

#include "host/csyswidget.h"
#include "widgets/cwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// True when the application is there; otherwise false with why the tests cannot run.
bool ensureHostApplication(std::string* why);

// Gives this process the X display's windows to itself until it ends: test processes that
// run side by side would otherwise overlap their windows, and the screen grabs and X input
// would reach the wrong one. False, with the reason, when the lock did not come in time.
bool holdDisplay(std::string* why);

// Runs the event loop until `done` holds, at most `ms` milliseconds; false on time-out.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);
// Runs the event loop until `done` holds, for as long as the awaited work advances:
// `progress` counts its steps (pictures read, thumbnails made), and the wait fails once the
// count has stood still for `stallMs`, or after `capMs` in all. A slow machine that still
// makes headway gets there; a hang does not.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<size_t()>& progress,
                          int stallMs = 20000, int capMs = 240000);

// Runs a program (xdotool, convert) to its end, for as long as it works; its exit code, -1
// when it did not start, or stood still or ran for minutes without ending.
int runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr);

// Runs this test program again with `filter` and the extra environment (and
// QR_HOST_CHILD=1, which the child tests need to run), and expects every chosen test to pass.
void expectChildRunPasses(const char* filter, const std::vector<std::pair<const char*, const char*>>& env);
bool isChildRun();

// The picture of a binary PPM of `width` x `height` RGB pixels (djpeg's output: its pixels
// are its last bytes), or a null image when the PPM is shorter than that.
QImage imageFromPpm(const std::vector<uint8_t>& ppm, int width, int height);

class TestHost : public CSysWidget
{
public:
    using CSysWidget::onPan;
    using CSysWidget::onPinch;
    using CSysWidget::onTap;

    void drawGL() override
    {
        ++frames;
        CSysWidget::drawGL();
    }
    // Runs `afterDraw` once, right after the next frame has been asked for, while the tick's
    // queued call that asked for it still runs.
    void onDraw() override
    {
        CSysWidget::onDraw();
        if (const std::function<void()> then = std::exchange(afterDraw, nullptr))
            then();
    }
    Clock::time_point now() const override { return fakeNow ? *fakeNow : Clock::now(); }

    // True once the window is on the screen and has drawn a frame; false when that did not
    // happen in time.
    bool waitUntilShownAndDrawn();
    // The window's pixels as the X server holds them.
    QImage grab() const;

    int frames = 0;
    std::optional<Clock::time_point> fakeNow;
    std::function<void()> afterDraw;
};

// Logs "Type x,y" for every event, with the drag's start and delta, the wheel's deltas, the
// touch translation or scale, and counts ticks.
class LogWidget : public CCallableObject<CWidget>
{
public:
    static std::shared_ptr<LogWidget> make(const CGuiRect& rect, const CColorf& background);
    void event(CGuiEvent* e) override;

    std::vector<std::string> log;
    std::vector<float> densities;
    int ticks = 0;
    float lastElapsed = -1.0f;
    // Asks for a frame on every tick while set.
    bool animating = false;
};

// A host window with one desktop: a root widget filling kWidth x kHeight units in red and a
// green child at units (kChildLeft, kChildTop)-(kChildRight, kChildBottom).
class HostWindow : public ::testing::Test
{
protected:
    static constexpr int kWidth = 200, kHeight = 150;
    static constexpr int kChildLeft = 40, kChildTop = 30, kChildRight = 120, kChildBottom = 90;

    void SetUp() override;
    void TearDown() override;

    // Waits for the window's first frame, then drops what the log holds.
    void settle();
    // The window's pixels as the X server has them.
    QImage grabScreen() const;
    // Mouse input at a local position of the host, in units.
    QPoint global(int x, int y) const { return host->mapToGlobal(QPoint(x, y)); }

    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<LogWidget> root;
    std::shared_ptr<LogWidget> child;
};
