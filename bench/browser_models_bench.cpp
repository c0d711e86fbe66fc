// The photo browser's models and grid geometry, each against a plain baseline in the same
// rounds:
// - 10,000 (and 100,000) tiles added to a group and then removed one by one (every other
//   one first, then the rest), against the same records pushed into a std::vector and
//   dropped there in place (a hole per removal, closed once at the end). "ratio" is the
//   model's time over the vector's; "ns_per_op" and "vector_ns_per_op" the time per
//   addition or removal of each, which grow from 10,000 to 100,000 tiles only as memory
//   traffic makes the vector's grow (a removal that searched the order would make the
//   model's grow tenfold). Both must end with the same order after the first half of the
//   removals, and empty.
// - hit tests (group, then tile) over a laid-out group of 5,000 tiles, against the same
//   answers computed by direct arithmetic on the known layout. "ns_per_hit" is the model
//   renderer's time per point, "ratio" its time over the arithmetic's; both must name the
//   same tile for every point.
#include <benchmark/benchmark.h>

#include "pairedratios.h"

#include "cpb_modelabstract.h"
#include "cpb_view.h"
#include "view/cpbv_modelrendererabstract.h"
#include "windowmanager/cdesktop.h"

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<std::shared_ptr<CPBM_GroupItem>> makeRecords(unsigned int kTiles)
{
    std::vector<std::shared_ptr<CPBM_GroupItem>> records;
    for (unsigned int i = 0; i < kTiles; ++i) {
        auto item = std::make_shared<CPBM_GroupItem>();
        item->name = "IMG_0000.JPG";
        records.push_back(item);
    }
    return records;
}

// The id of record i: spread, as the sources' path hashes are.
unsigned int idOf(unsigned int i) { return i * 2654435761u % 0x7FFFFFFFu + 1; }

void BM_AddAndRemoveTenThousandTiles(benchmark::State& state)
{
    const auto kTiles = static_cast<unsigned int>(state.range(0));
    const auto records = makeRecords(kTiles);
    benchpairs::RoundRatios ratios;
    double modelTotal = 0;
    double vectorTotal = 0;
    for (auto _ : state) {
        // The model: adds, every other removal, a read of the order, the rest.
        auto model = std::make_shared<CPB_ModelAbstract>();
        model->addGroupOfItems("Photos", 1);
        const auto group = model->groupById(1);
        Clock::time_point start = Clock::now();
        for (unsigned int i = 0; i < kTiles; ++i)
            group->addItem(idOf(i), records[i]);
        for (unsigned int i = 1; i < kTiles; i += 2)
            group->removeItem(idOf(i));
        const std::vector<unsigned int> modelHalf = group->itemIds();
        for (unsigned int i = 0; i < kTiles; i += 2)
            group->removeItem(idOf(i));
        model->onUpdate();
        const double modelTime = seconds(start);

        // The vector: the same records and steps, each removal leaving a hole by index.
        start = Clock::now();
        std::vector<std::pair<unsigned int, std::shared_ptr<CPBM_GroupItem>>> vec;
        for (unsigned int i = 0; i < kTiles; ++i)
            vec.emplace_back(idOf(i), records[i]);
        for (unsigned int i = 1; i < kTiles; i += 2)
            vec[i].second.reset();
        std::vector<unsigned int> vectorHalf;
        for (const auto& [id, item] : vec)
            if (item)
                vectorHalf.push_back(id);
        for (unsigned int i = 0; i < kTiles; i += 2)
            vec[i].second.reset();
        std::erase_if(vec, [](const auto& entry) { return !entry.second; });
        const double vectorTime = seconds(start);

        if (modelHalf != vectorHalf || group->numItems() != 0 || !vec.empty()) {
            state.SkipWithError("the model and the vector disagree");
            return;
        }
        ratios.add(modelTime / vectorTime);
        modelTotal += modelTime;
        vectorTotal += vectorTime;
        state.SetIterationTime(modelTime);
    }
    ratios.report(state, "ratio");
    const double ops = double(state.iterations()) * 2.0 * kTiles;
    state.counters["ns_per_op"] = modelTotal * 1e9 / ops;
    state.counters["vector_ns_per_op"] = vectorTotal * 1e9 / ops;
}
BENCHMARK(BM_AddAndRemoveTenThousandTiles)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40)
    ->UseManualTime();

class Tiles : public CPBV_ModelRendererAbstract
{
public:
    CSizex<int> itemSize(unsigned int) const override { return CSizex<int>(150, 150); }
};

void BM_HitTestsOverFiveThousandTiles(benchmark::State& state)
{
    // A grid 1000 pixels wide at density 1: 6 columns from x 7, one every 165; tiles from
    // y 33 (header 28, indent 5), one row every 150 + caption strip + 5.
    auto desktop = std::make_shared<CDesktop>();
    auto view = std::make_shared<CPB_View>();
    view->init();
    desktop->addWidget(view);
    view->contentWidget()->setGeometry(CGuiRect(0, 0, 1000, 800, 1.0f));
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->addGroupOfItems("Photos", 1);
    const auto group = model->groupById(1);
    constexpr unsigned int kCount = 5000;
    for (unsigned int i = 0; i < kCount; ++i)
        group->addItem(i + 1, std::make_shared<CPBM_GroupItem>());
    auto renderer = std::make_shared<Tiles>();
    renderer->setModel(model);
    view->setModelRenderer(renderer);
    renderer->calcContentSize();
    const int pitch = 150 + renderer->captionHeight() + 5;
    const long long height = 33 + (kCount / 6 + 1) * pitch;

    // Points all over the content, scrolled so that each lies in the visible area.
    struct Probe
    {
        CPointx<int> point;
        float top;
    };
    std::vector<Probe> probes;
    for (long long y = 0; y < height; y += 37)
        for (int x = 0; x < 1000; x += 53)
            probes.push_back({CPointx<int>(x, int(y % 600)), float(y % 600 - y)});

    const auto reference = [&](const Probe& p) -> unsigned int {
        const long long y = p.point.y_sc() - (long long)p.top - 33;
        const long long x = p.point.x_sc() - 7;
        if (y < 0 || x < 0 || x > 6 * 165)
            return 0;
        const long long row = (y - 1) / pitch, col = (x - 1) / 165;
        if (y - row * pitch > 150 || x - col * 165 > 150)
            return 0;
        const long long ord = row * 6 + col;
        return ord < kCount ? unsigned(ord + 1) : 0;
    };

    benchpairs::RoundRatios ratios;
    double totalTime = 0;
    std::size_t totalHits = 0;
    for (auto _ : state) {
        std::vector<unsigned int> ours(probes.size()), theirs(probes.size());
        Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < probes.size(); ++i) {
            float offset = probes[i].top;
            const auto g = renderer->calcGroupInPosition(probes[i].point, offset);
            CPointx<int> in;
            const auto item = g ? renderer->calcObjectPosition(probes[i].point, in, offset, g) : nullptr;
            ours[i] = item ? item->id : 0;
        }
        const double ourTime = seconds(start);
        start = Clock::now();
        for (std::size_t i = 0; i < probes.size(); ++i)
            theirs[i] = reference(probes[i]);
        benchmark::DoNotOptimize(theirs.data());
        const double referenceTime = seconds(start);
        if (ours != theirs) {
            state.SkipWithError("the renderer and the arithmetic name different tiles");
            return;
        }
        ratios.add(ourTime / referenceTime);
        totalTime += ourTime;
        totalHits += probes.size();
        state.SetIterationTime(ourTime);
    }
    ratios.report(state, "ratio");
    state.counters["ns_per_hit"] = totalHits ? totalTime * 1e9 / double(totalHits) : 0;
    state.counters["points"] = double(probes.size());
}
BENCHMARK(BM_HitTestsOverFiveThousandTiles)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseManualTime();

} // namespace
