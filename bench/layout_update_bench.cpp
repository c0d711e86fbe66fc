// Cost of one run of the horizontal layout against Qt's box layout placing the same n items
// (minimum 10, maximum 1000, preferred 1000 / n pixels) in a row 1002 or 998 pixels long, so
// that both sides spread the odd pixels instead of each its own way of sharing much more. Every
// iteration is a round of kRunsPerRound runs of each side, timed as one block per side, the
// side that goes first alternating from round to round; the row's length (and its height)
// changes on every run, in the same sequence on both sides, so neither side reuses the
// lengths it found last time or skips an unchanged item. "ratio" is the median of the rounds'
// ratios (our time over Qt's) with its quartiles and extremes; "ours_us" and "qt_us" are the
// medians of one run's time. After every round both sides' geometries are compared item by
// item: the same top and height, rows that fill the length from its left edge without a gap,
// and each item's width within kOddPixels of the other side's (the two place the pixels that
// do not divide evenly on different items).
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
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1000;
// How far the row's length lies from the sum of the preferred widths, either way.
constexpr int kOddPixels = 2;
// Enough runs per timed block that the clock's own cost is small beside the shortest block.
constexpr int kRunsPerRound = 32;

class SizedWidget : public QWidget
{
public:
    explicit SizedWidget(int preferredWidth) : m_preferredWidth(preferredWidth) {}
    QSize sizeHint() const override { return {m_preferredWidth, 20}; }

private:
    int m_preferredWidth;
};

// Where the two rows differ beyond the odd pixels in an item's width, or where either fails to fill
// `row` from its left edge without a gap; empty when they agree.
std::string compareRows(const std::vector<std::shared_ptr<CWidget>>& ours, const std::vector<SizedWidget*>& qt,
                        const QRect& row)
{
    int oursNext = row.left();
    int qtNext = row.left();
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const CGuiRect o = ours[i]->geometry();
        const QRect q = qt[i]->geometry();
        const std::string at = "item " + std::to_string(i) + ": ours " + std::to_string(o.left()) + "+" +
                               std::to_string(o.width()) + "x" + std::to_string(o.height()) + ", Qt's " +
                               std::to_string(q.left()) + "+" + std::to_string(q.width()) + "x" +
                               std::to_string(q.height());
        if (o.left() != oursNext || q.left() != qtNext)
            return "a gap or overlap before " + at;
        if (o.top() != row.top() || q.top() != row.top() || o.height() != row.height() || q.height() != row.height())
            return "a different top or height at " + at;
        if (std::abs(o.width() - q.width()) > kOddPixels || o.width() < 10 || q.width() < 10)
            return "different widths at " + at;
        oursNext = o.right();
        qtNext = q.right() + 1;
    }
    if (oursNext != row.right() + 1 || qtNext != row.right() + 1)
        return "a row that does not fill its length";
    return {};
}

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
        w->setPreferredSize(CGuiSize::fromUnits(float(kWidth / n), 20, 1));
        layout->addItem(w);
        widgets.push_back(w);
    }

    QWidget host;
    auto* box = new QHBoxLayout(&host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    std::vector<SizedWidget*> qtWidgets;
    for (int i = 0; i < n; ++i) {
        auto* w = new SizedWidget(kWidth / n);
        w->setMinimumWidth(10);
        w->setMaximumWidth(1000);
        box->addWidget(w);
        qtWidgets.push_back(w);
    }

    // The lengths of one round's runs, the same for both sides.
    std::vector<CRectx<int>> ourRects;
    std::vector<QRect> qtRects;
    for (int run = 0; run < kRunsPerRound; ++run) {
        const int width = run % 2 == 0 ? kWidth + kOddPixels : kWidth - kOddPixels;
        const int height = 20 + run % 2;
        ourRects.emplace_back(0, width, 0, height);
        qtRects.emplace_back(0, 0, width, height);
    }

    benchpairs::RoundRatios ratios;
    benchpairs::RoundRatios oursUs;
    benchpairs::RoundRatios qtUs;
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0.0;
        double qt = 0.0;
        auto runOurs = [&] {
            const auto start = Clock::now();
            for (const CRectx<int>& rect : ourRects)
                layout->updateLayout(rect);
            ours = std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto runQt = [&] {
            const auto start = Clock::now();
            for (const QRect& rect : qtRects)
                box->setGeometry(rect);
            qt = std::chrono::duration<double>(Clock::now() - start).count();
        };
        benchpairs::inTurn(oursFirst, runOurs, runQt);
        if (const std::string fault = compareRows(widgets, qtWidgets, qtRects.back()); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        ratios.add(qt > 0 ? ours / qt : 0);
        oursUs.add(1e6 * ours / kRunsPerRound);
        qtUs.add(1e6 * qt / kRunsPerRound);
    }

    ratios.report(state, "ratio");
    state.counters["ours_us"] = oursUs.median();
    state.counters["qt_us"] = qtUs.median();
}
BENCHMARK(BM_UpdateLayoutVsBoxLayout)->Arg(2)->Arg(5)->Arg(10)->Arg(20);

} // namespace
