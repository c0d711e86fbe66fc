// Cost of loading a GUI XML document whose root holds n siblings in one layout, against
// loading four documents of n / 4 siblings each (the same number of widgets). Both are timed
// in every iteration, alternating which goes first; the "ratio" counter is the big document's
// time over the four small ones'. Loading in linear time keeps it near 1; a cost that grows
// with the number of siblings already there makes it near 4. Both results are checked: every
// sibling is a child of its root.
#include <benchmark/benchmark.h>

#include "pairedratios.h"

#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "widgets/cwidget.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string document(const char* layout, int siblings)
{
    std::string xml = "<widget type=\"CWidget\"><geometry left=\"0\" top=\"0\" width=\"4000\" height=\"4000\"/>"
                      "<layout type=\""
                      + std::string(layout) + "\">";
    for (int i = 0; i < siblings; ++i)
        xml += "<widget type=\"CWidget\"/>";
    return xml + "</layout></widget>";
}

// Loads the document and says how many children its root has (0 when it did not load).
size_t load(const std::string& xml)
{
    CByteArray bytes;
    bytes.append(xml.data(), xml.size());
    CMemoryDevice device(&bytes);
    const std::shared_ptr<CWidget> root = CGuiCreator::createWidgetFromIODevice(device, nullptr, "bench.xml");
    return root ? root->children().numChildren() : 0;
}

void siblings(benchmark::State& state, const char* layout)
{
    CWidget::registerInFabric();
    const int n = int(state.range(0));
    const std::string big = document(layout, n);
    const std::string small = document(layout, n / 4);
    double whole = 0.0;
    double parts = 0.0;
    bool wholeFirst = true;
    bool checked = true;
    for (auto _ : state) {
        auto runWhole = [&] {
            const auto start = Clock::now();
            checked = checked && load(big) == size_t(n);
            whole += std::chrono::duration<double>(Clock::now() - start).count();
        };
        auto runParts = [&] {
            const auto start = Clock::now();
            for (int i = 0; i < 4; ++i)
                checked = checked && load(small) == size_t(n / 4);
            parts += std::chrono::duration<double>(Clock::now() - start).count();
        };
        benchpairs::inTurn(wholeFirst, runWhole, runParts);
    }
    if (!checked)
        state.SkipWithError("a document did not load all its siblings");
    const double iterations = double(state.iterations());
    state.counters["whole_ms"] = benchmark::Counter(1e3 * whole / iterations);
    state.counters["quarters_ms"] = benchmark::Counter(1e3 * parts / iterations);
    state.counters["ratio"] = benchmark::Counter(parts > 0 ? whole / parts : 0);
}

void BM_OverlaySiblings(benchmark::State& state) { siblings(state, "overlay"); }
void BM_VerticalSiblings(benchmark::State& state) { siblings(state, "vertical"); }
BENCHMARK(BM_OverlaySiblings)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerticalSiblings)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

} // namespace
