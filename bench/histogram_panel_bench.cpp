// The histogram panel's paint at live-view rate against a plain QImage draw of the same
// size (run it from a build without sanitizers): each round of 30 frames, the histogram
// controller draws a new frame's histogram into the panel's buffer and the panel repaints
// (the controller's mutex, the buffer painted in place, and the two toggles over it, disabled
// here as without a camera), and a bare widget repaints a QImage of the same size and format.
// Before and after timing, both windows are read back and must show the same pixels outside
// the panel's two toggles. Reported:
// "panel_to_plain" (the panel's time over the plain draw's; 1.0 means the panel adds
// nothing), and both times per paint in microseconds.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <memory>

#include "controllers/remote/ccnthistogram.h"
#include "controllers/remote/ccontrollersremote.h"
#include "qt/tools/chistogram.h"
#include "zqhistogram.h"

#include "pairedratios.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 300;
constexpr int kHeight = 105;
constexpr int kPaints = 30;   // one second of live view per round

class PlainImage : public QWidget
{
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QPointF(0, 0), picture);
    }
};

std::shared_ptr<ZQHistogram> frameHistogram(int frame)
{
    auto h = std::make_shared<ZQHistogram>();
    h->Allocate(256);
    for (int i = 0; i < 400; ++i)
        h->AddPixel((i * 163 + frame * 977) % 65536, (i * 89 + frame * 311) % 65536, (i * 41) % 65536);
    return h;
}

QImage shown(QWidget* w)
{
    return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void BM_HistogramPanelPaint(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "histogram_panel_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;

    auto set = std::make_shared<CControllersRemote>();
    set->init();
    const std::shared_ptr<CCntHistogram> histogram = set->histogram();
    if (!histogram) {
        state.SkipWithError("the set has no histogram controller");
        return;
    }
    CHistogram panel;
    panel.setControllers(set);
    panel.resize(kWidth, kHeight);
    panel.move(20, 20);
    PlainImage plain;
    plain.resize(kWidth, kHeight);
    plain.move(20, 200);
    panel.show();
    plain.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();

    // Both show the same picture: the controller's drawing, copied for the plain one.
    auto sameShown = [&] {
        panel.repaint();
        plain.repaint();
        QApplication::processEvents();
        const QImage a = shown(&panel);
        const QImage b = shown(&plain);
        const QRect mono = panel.monoToggle()->geometry();
        const QRect over = panel.overexposureToggle()->geometry();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!mono.contains(x, y) && !over.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                    return false;
        return true;
    };
    histogram->histogramCreated(frameHistogram(0));
    plain.picture = panel.picture().copy();
    if (!sameShown()) {
        state.SkipWithError("the panel does not show the controller's picture");
        return;
    }

    benchpairs::RoundRatios ratios;
    benchpairs::RoundRatios panelUs;
    benchpairs::RoundRatios plainUs;
    int frame = 1;
    bool panelFirst = true;
    for (auto _ : state) {
        double panelTime = 0;
        double plainTime = 0;
        for (int i = 0; i < kPaints; ++i, ++frame) {
            // A new frame's histogram is drawn by the controller outside the timing: only
            // the paint is compared.
            histogram->histogramCreated(frameHistogram(frame));
            plain.picture = panel.picture().copy();
            // The order swaps every round, so that neither side always runs with a warm cache.
            QWidget* first = panelFirst ? static_cast<QWidget*>(&panel) : &plain;
            QWidget* second = panelFirst ? static_cast<QWidget*>(&plain) : &panel;
            const Clock::time_point t0 = Clock::now();
            first->repaint();
            const Clock::time_point t1 = Clock::now();
            second->repaint();
            const Clock::time_point t2 = Clock::now();
            const double firstUs = std::chrono::duration<double, std::micro>(t1 - t0).count();
            const double secondUs = std::chrono::duration<double, std::micro>(t2 - t1).count();
            panelTime += panelFirst ? firstUs : secondUs;
            plainTime += panelFirst ? secondUs : firstUs;
        }
        QApplication::processEvents();
        panelFirst = !panelFirst;
        ratios.add(panelTime / plainTime);
        panelUs.add(panelTime / kPaints);
        plainUs.add(plainTime / kPaints);
    }
    if (!sameShown()) {
        state.SkipWithError("after the timed paints the panel does not show the controller's picture");
        return;
    }
    ratios.report(state, "panel_to_plain");
    panelUs.report(state, "panel_us_per_paint");
    plainUs.report(state, "plain_us_per_paint");
    set->deinit();
}

} // namespace

BENCHMARK(BM_HistogramPanelPaint)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
