// Cost of one run of the horizontal layout against Qt's box layout placing the same items
// (minimum 10, maximum 1000, preferred 50 pixels) in a row 1000 or 999 pixels long. Both are
// timed in every iteration, alternating which goes first; the "ratio" counter is our time over
// Qt's. The row's length changes on every run, so neither side reuses the lengths it found
// last time. Both results are checked: each fills the row from its left edge.
#include <benchmark/benchmark.h>

#include "pairedratios.h"

#include "layout/clinearlayout.h"
#include "widgets/cwidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1000;

class SizedWidget : public QWidget
{
public:
    QSize sizeHint() const override { return {50, 20}; }
};

QApplication& application()
{
    static int argc = 1;
    static char name[] = "layout_update_bench";
    static char* argv[] = {name, nullptr};
    // Layout needs no window system.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

void BM_UpdateLayoutVsBoxLayout(benchmark::State& state)
{
    application();
    const int n = int(state.range(0));

    auto layout = std::make_shared<CHorizontalLayout>();
    std::vector<std::shared_ptr<CWidget>> widgets;
    for (int i = 0; i < n; ++i) {
        auto w = std::make_shared<CWidget>();
        w->init();
        w->setMinAndMaxSize(CGuiSize::fromUnits(10, 0, 1), CGuiSize::fromUnits(1000, 1000, 1));
        w->setPreferredSize(CGuiSize::fromUnits(50, 20, 1));
        layout->addItem(w);
        widgets.push_back(w);
    }

    QWidget host;
    auto* box = new QHBoxLayout(&host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    std::vector<SizedWidget*> qtWidgets;
    for (int i = 0; i < n; ++i) {
        auto* w = new SizedWidget;
        w->setMinimumWidth(10);
        w->setMaximumWidth(1000);
        box->addWidget(w);
        qtWidgets.push_back(w);
    }

    double ours = 0.0;
    double qt = 0.0;
    bool oursFirst = true;
    int height = 20;
    int width = kWidth;
    for (auto _ : state) {
        // A rectangle that changes every time keeps either side from skipping an unchanged run
        // or reusing the lengths of the last one.
        height = height == 20 ? 21 : 20;
        width = width == kWidth ? kWidth - 1 : kWidth;
        auto runOurs = [&] {
            const auto start = Clock::now();
            layout->updateLayout(CRectx<int>(0, width, 0, height));
            ours += std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto runQt = [&] {
            const auto start = Clock::now();
            box->setGeometry(QRect(0, 0, width, height));
            qt += std::chrono::duration<double>(Clock::now() - start).count();
        };
        benchpairs::inTurn(oursFirst, runOurs, runQt);
    }

    int oursRight = 0;
    for (const auto& w : widgets)
        oursRight = std::max(oursRight, w->geometry().right());
    int qtRight = 0;
    for (auto* w : qtWidgets)
        qtRight = std::max(qtRight, w->geometry().right() + 1);
    if (oursRight != width || qtRight != width)
        state.SkipWithError("a layout did not fill the row");

    const double iterations = double(state.iterations());
    state.counters["ours_us"] = benchmark::Counter(1e6 * ours / iterations);
    state.counters["qt_us"] = benchmark::Counter(1e6 * qt / iterations);
    state.counters["ratio"] = benchmark::Counter(qt > 0 ? ours / qt : 0);
}
BENCHMARK(BM_UpdateLayoutVsBoxLayout)->Arg(2)->Arg(5)->Arg(10)->Arg(20);

} // namespace
