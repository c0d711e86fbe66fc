// Per-frame cost of showing live-view-sized RGB frames in the image view, against a bare
// QOpenGLWidget that uploads the same frame into a QOpenGLTexture and draws it as one quad.
// Both are real windows on the X display (run under Xvfb with a screen of at least
// 1920x1280, LIBGL_ALWAYS_SOFTWARE=1 for Mesa's software renderer), each the frame's size.
// One iteration gives each side the next frame and waits for the frame it draws: for the
// view, setImage, the host's tick and the paint pass that uploads and draws it at 1:1; for the
// bare widget, the frame handed over, update() and its paintGL. Both go through Qt's
// composition of a QOpenGLWidget into its window.
// - "vs_bare": the view's time per frame over the bare widget's, in the same run (target at
//   most 1.3);
// After the loop both frame buffers are read back and must show the last frame exactly, so a
// side that draws nothing, or the wrong picture, fails instead of timing fast.
#include <benchmark/benchmark.h>

#include "host/csyswidget.h"
#include "host/czqrglview_linux.h"
#include "widgets/cimageview.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include "windowbench.h"

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using benchsupport::BareWidget;
using benchsupport::CountingHost;
using benchsupport::ensureApplication;
using benchsupport::spinUntil;

// A camera-like picture: smooth gradients with a moving pattern, different per phase.
CPixelBuffer makeFrame(int w, int h, int phase)
{
    CPixelBuffer frame;
    frame.create(w, h, 24, 3);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame.scanline(y);
        for (int x = 0; x < w; ++x) {
            const bool block = ((x + phase * 16) / 64 + y / 64) % 2 == 0;
            row[3 * x] = uint8_t((block ? 170 : 60) + (x * 40) / w);
            row[3 * x + 1] = uint8_t((block ? 140 : 90) + (y * 60) / h);
            row[3 * x + 2] = uint8_t(((x ^ y) + phase) & 0x7F);
        }
    }
    return frame;
}

// Whether a grabbed frame buffer is `frame`, pixel for pixel (within 1 per channel).
bool shows(const QImage& grabbed, const CPixelBuffer& frame)
{
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    if (image.width() != frame.width() || image.height() != frame.height())
        return false;
    for (int y = 0; y < frame.height(); ++y) {
        const auto* got = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const uint8_t* want = frame.scanline(y);
        for (int x = 0; x < frame.width(); ++x)
            if (std::abs(qRed(got[x]) - want[3 * x]) > 1 || std::abs(qGreen(got[x]) - want[3 * x + 1]) > 1
                || std::abs(qBlue(got[x]) - want[3 * x + 2]) > 1)
                return false;
    }
    return true;
}

// The image view filling a host window of the frame's size.
struct ViewSide
{
    ViewSide(int w, int h)
    {
        host = std::make_unique<CountingHost>();
        host->resize(w, h);
        host->setRenderType(rtOpenGL2);
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        auto desktop = wm->createDesktop();
        view = std::make_shared<CImageView>();
        view->init();
        view->setGeometry(CGuiRect(0, 0, w, h, 1.0f));
        desktop->addWidget(view);
        host->setWindowManager(wm);
        host->show();
    }

    bool frame(const CPixelBuffer& image)
    {
        const int before = host->frames;
        view->setImage(image);
        host->onUpdate();
        return spinUntil([&] { return host->frames != before; });
    }

    std::unique_ptr<CountingHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CImageView> view;
};

struct BareSide
{
    BareSide(int w, int h)
    {
        widget = std::make_unique<BareWidget>();
        widget->resize(w, h);
        widget->show();
    }
    bool frame(const CPixelBuffer& image)
    {
        const int before = widget->frames;
        widget->setFrame(image);
        return spinUntil([&] { return widget->frames != before; });
    }
    std::unique_ptr<BareWidget> widget;
};

void BM_ImageViewFrame(benchmark::State& state)
{
    if (!ensureApplication("imageview_bench")) {
        state.SkipWithError("no X display (run under Xvfb)");
        return;
    }
    const int w = int(state.range(0)), h = int(state.range(1));
    const CPixelBuffer frames[2] = {makeFrame(w, h, 0), makeFrame(w, h, 1)};
    ViewSide view(w, h);
    BareSide bare(w, h);
    if (!spinUntil([&] { return view.host->frames > 0 && view.host->view()->context(); })) {
        state.SkipWithError("the host window drew no frame");
        return;
    }
    if (view.host->view()->width() != w || view.host->view()->height() != h) {
        state.SkipWithError("the window is not the frame's size: the X screen is too small");
        return;
    }
    // Warm-up: storage, programs and the windows' composition made on both sides. The view
    // is then put at 1:1 (the fitted layout's half pixel would blend neighbours).
    for (int i = 0; i < 3; ++i)
        if (!view.frame(frames[i & 1]) || !bare.frame(frames[i & 1])) {
            state.SkipWithError("a warm-up frame did not come");
            return;
        }
    view.view->setScale(1.0f);
    using Clock = std::chrono::steady_clock;
    double viewSeconds = 0.0, bareSeconds = 0.0;
    int n = 0;
    for (auto _ : state) {
        const CPixelBuffer& frame = frames[n++ & 1];
        const auto bareStart = Clock::now();
        const bool bareOk = bare.frame(frame);
        const auto viewStart = Clock::now();
        const bool viewOk = view.frame(frame);
        const auto viewEnd = Clock::now();
        if (!bareOk || !viewOk) {
            state.SkipWithError("a frame did not come");
            return;
        }
        const double seconds = std::chrono::duration<double>(viewEnd - viewStart).count();
        state.SetIterationTime(seconds);
        viewSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(viewStart - bareStart).count();
    }
    const CPixelBuffer& last = frames[(n - 1) & 1];
    if (!shows(view.host->view()->grabFramebuffer(), last)) {
        state.SkipWithError("the image view does not show the frame at 1:1");
        return;
    }
    if (!shows(bare.widget->grabFramebuffer(), last)) {
        state.SkipWithError("the bare widget does not show the frame");
        return;
    }
    state.counters["vs_bare"] = viewSeconds / bareSeconds;
    state.counters["bare_ms"] = 1e3 * bareSeconds / double(state.iterations());
    state.counters["view_ms"] = 1e3 * viewSeconds / double(state.iterations());
}

} // namespace

BENCHMARK(BM_ImageViewFrame)
    ->Args({1024, 680})
    ->Args({1920, 1280})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
