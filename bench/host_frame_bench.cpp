// Frame time of the Qt host widget against its 10 ms tick: a desktop of N widgets (N = 10,
// 100, 1,000, each a filled rectangle) in a real window on the X display (run under Xvfb
// with Mesa's software renderer, LIBGL_ALWAYS_SOFTWARE=1). One iteration is one whole
// frame: a redraw request, the tick, the paint pass that draws the desktop, and the
// composition of the view into the window.
// - "vs_tick": the frame time as a share of the 10 ms tick (below 1 keeps up);
// - "vs_empty": the frame time against a frame of an empty desktop measured in the same run,
//   the cost of the host's own pass.
// After the loop the view's frame buffer is read back and checked: the first widget's
// colour at its centre and the last one's, so that a pass that draws nothing fails.
#include <benchmark/benchmark.h>

#include "host/csyswidget.h"
#include "host/czqrglview_linux.h"
#include "widgets/cwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include "windowbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using benchsupport::CountingHost;
using benchsupport::ensureApplication;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr double kTickSeconds = 0.010;

CColorf colourOf(int index)
{
    return index % 2 ? CColorf(0, 0, 1, 1) : CColorf(1, 1, 0, 1);
}

// A host window showing n widgets in a grid over a grey background.
struct HostDesktop
{
    explicit HostDesktop(int n)
    {
        host = std::make_unique<CountingHost>();
        host->resize(kWidth, kHeight);
        host->setRenderType(rtOpenGL2);
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        auto desktop = wm->createDesktop();
        auto background = std::make_shared<CWidget>();
        background->init();
        background->setGeometry(CGuiRect::fromUnits(0, 0, kWidth, kHeight, 1.0f));
        background->setBackgroundColor(CColorf(0.5f, 0.5f, 0.5f, 1));
        desktop->addWidget(background);
        const int columns = n > 0 ? int(std::ceil(std::sqrt(n * double(kWidth) / kHeight))) : 1;
        cell = float(kWidth) / float(columns);
        for (int i = 0; i < n; ++i) {
            auto w = std::make_shared<CWidget>();
            w->init();
            const float x = float(i % columns) * cell, y = float(i / columns) * cell;
            w->setGeometry(CGuiRect::fromUnits(x + 1, y + 1, x + cell - 1, y + cell - 1, 1.0f));
            w->setBackgroundColor(colourOf(i));
            background->children().addChild(w);
        }
        columnsCount = columns;
        host->setWindowManager(wm);
        host->show();
    }

    // One frame as the host makes it; false when none comes within a generous bound.
    bool frame()
    {
        const int before = host->frames;
        wm->needRedraw();
        host->onUpdate();
        QElapsedTimer bound;
        bound.start();
        while (host->frames == before) {
            if (bound.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return true;
    }

    bool ready()
    {
        QElapsedTimer bound;
        bound.start();
        while (host->frames == 0 || !host->view()->context()) {
            if (bound.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // The colour of widget `index` at its centre, as the view's frame buffer holds it.
    bool shows(int index)
    {
        const QImage image = host->view()->grabFramebuffer();
        const int x = int((float(index % columnsCount) + 0.5f) * cell);
        const int y = int((float(index / columnsCount) + 0.5f) * cell);
        const QRgb got = image.pixel(x, y);
        const CColorf want = colourOf(index);
        return std::abs(qRed(got) - int(want.r * 255)) <= 2 && std::abs(qGreen(got) - int(want.g * 255)) <= 2
               && std::abs(qBlue(got) - int(want.b * 255)) <= 2;
    }

    std::unique_ptr<CountingHost> host;
    std::shared_ptr<CWindowManager> wm;
    float cell = 0;
    int columnsCount = 1;
};

double secondsPerFrame(HostDesktop& desktop, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        if (!desktop.frame())
            return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

double emptyDesktopSecondsPerFrame()
{
    static const double seconds = [] {
        HostDesktop empty(0);
        if (!empty.ready())
            return -1.0;
        for (int i = 0; i < 20; ++i)
            empty.frame();
        return secondsPerFrame(empty, 200);
    }();
    return seconds;
}

void BM_HostFrame(benchmark::State& state)
{
    if (!ensureApplication("host_frame_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    const int n = int(state.range(0));
    const double empty = emptyDesktopSecondsPerFrame();
    HostDesktop desktop(n);
    if (empty <= 0 || !desktop.ready()) {
        state.SkipWithError("the host window drew no frame");
        return;
    }
    for (int i = 0; i < 5; ++i)
        desktop.frame();   // warm-up: programs, buffers and the window's compositor
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!desktop.frame()) {
            state.SkipWithError("a frame did not come");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!desktop.shows(0) || !desktop.shows(n - 1)) {
        state.SkipWithError("the frame does not show the widgets");
        return;
    }
    const double perFrame = seconds / double(state.iterations());
    state.counters["widgets"] = n;
    state.counters["frame_ms"] = perFrame * 1000.0;
    state.counters["vs_tick"] = perFrame / kTickSeconds;
    state.counters["vs_empty"] = perFrame / empty;
}

} // namespace

BENCHMARK(BM_HostFrame)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
