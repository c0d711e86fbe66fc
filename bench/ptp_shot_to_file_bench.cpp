// One shot of a 25 MB image on the scripted camera, from the capture request through the
// object event, the object description and the download to the file on disk. Each
// repetition pairs it with the bare 25 MB data phase on the same device, after one untimed
// warm-up pair; the bytes of the data phase and of the written file are checked. Run with
// the core ticking as fast as it can (tick_ms 0) and at the program's real 10 ms tick.
// Reported: "ratio_to_data_phase", "shot_ms", "data_phase_ms" and "ticks_per_shot" (core
// ticks from the capture request until the file is written).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cptpnikon.h"
#include "ptp/ccameraptp.h"
#include "ptpbenchsupport.h"
#include "shotpairs.h"

namespace {
constexpr size_t kImage = ptpbench::kDataPhase;
using ptpbench::payload;

std::vector<uint8_t> le(std::initializer_list<uint32_t> words, std::initializer_list<int> widths)
{
    std::vector<uint8_t> out;
    auto w = widths.begin();
    for (uint32_t v : words) {
        for (int i = 0; i < *w; ++i) {
            out.push_back(uint8_t(v >> (8 * i)));
        }
        ++w;
    }
    return out;
}

// An ObjectInfo of a JPEG of kImage bytes held in the camera's memory.
std::vector<uint8_t> objectInfo()
{
    std::vector<uint8_t> b = le({0x00030000, 0x3801, 0, uint32_t(kImage), 0, 0, 0, 0, 6000, 4000, 24, 0, 0, 0, 0},
                                {4, 2, 2, 4, 2, 4, 4, 4, 4, 4, 4, 4, 2, 4, 4});
    b.push_back(0); // no file name
    return b;
}

class OpenNikon : public CPtpNikon
{
public:
    void markSessionOpen()
    {
        m_sessionOpened = true;
        m_sessionOpenFinished = true;
    }
};

// The scripted camera and its Nikon, with the answers one shot needs.
struct Rig
{
    Rig()
    {
        transport->init();
        device = transport->addTestDevice("Bench Nikon");
        ptp->setDevice(device);
        ptp->markSessionOpen();
        CPtpTestTransport::Answer ok;
        for (uint16_t op : {0x90C0, 0x90C8}) {
            transport->setDefaultAnswer(op, ok);
        }
        CPtpTestTransport::Answer noEvents;
        noEvents.data = {0, 0};
        transport->setDefaultAnswer(0x90C7, noEvents);
        CPtpTestTransport::Answer info;
        info.data = objectInfo();
        transport->setDefaultAnswer(0x1008, info);
        CPtpTestTransport::Answer object;
        object.data = image;
        transport->setDefaultAnswer(0x1009, object);
        added.data = le({1, 0xC101, 0x1234}, {2, 2, 4});
        camera = CCameraPtp::createCamera(ptp);
    }
    ~Rig()
    {
        camera.reset();
        ptp->deinit();
        transport->deinit();
        std::remove(path.c_str());
    }

    // One core tick of 10 ms; with a period, only once that much real time has passed, as
    // the program's timer drives it.
    void tick(int periodMs, std::chrono::steady_clock::time_point& next)
    {
        if (periodMs > 0) {
            next += std::chrono::milliseconds(periodMs);
            std::this_thread::sleep_until(next);
        }
        transport->onUpdate(10);
        ptp->onUpdate(10);
        camera->onUpdate(10);
    }

    // The bare data phase: one GetObject of the image, its bytes checked.
    bool dataPhase(int periodMs, double& seconds)
    {
        bool done = false;
        bool same = false;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command = std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(
            runner->createCommand(qctGenericPtpTransaction, ptp));
        command->setTransactionParam(0x1009, 1, 0x1234);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
                same = t->m_inData.getSize() == image.size()
                       && std::memcmp(t->m_inData.getData(), image.data(), image.size()) == 0;
            })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { done = true; })));
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        ptp->addQueue(runner);
        for (int n = 0; n < 200 && !done; ++n) {
            tick(periodMs, next);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return done && same;
    }

    // One shot to its file, the file's bytes checked.
    bool shotToFile(int periodMs, double& seconds, long& ticks)
    {
        bool written = false;
        CSlotHolder slots;
        slots += camera->signalNewImageDownloaded().connect([&](ImageData& data) {
            written = data.data.saveToFile(CString(path)) == 0;
        });
        ticks = 0;
        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        transport->queueAnswer(0x90C7, added);
        if (camera->shoot(false) != 0) {
            return false;
        }
        while (ticks < 200 && !written) {
            tick(periodMs, next);
            ++ticks;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Lets the capture queue finish before the next shot.
        for (int n = 0; n < 50 && ptp->numQueues() > 0; ++n) {
            tick(0, next);
        }
        camera->clearDownloadedImages();
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return written && file == image;
    }

    const std::vector<uint8_t> image = payload();
    std::shared_ptr<CPtpTestTransport> transport = std::make_shared<CPtpTestTransport>();
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<OpenNikon> ptp = std::make_shared<OpenNikon>();
    std::shared_ptr<CCameraPtp> camera;
    CPtpTestTransport::Answer added;
    const std::string path = std::string(P_tmpdir) + "/ptp_shot_to_file_bench.jpg";
};

// Each repetition: the bare data phase, then the shot to its file, both timed, after one
// untimed warm-up pair.
void BM_ShotToFile25MB(benchmark::State& state)
{
    const int periodMs = int(state.range(0));
    Rig rig;
    double dataSeconds = 0;
    double shotSeconds = 0;
    long ticks = 0;
    if (!rig.dataPhase(periodMs, dataSeconds) || !rig.shotToFile(periodMs, shotSeconds, ticks)) {
        state.SkipWithError("the warm-up pair failed");
        return;
    }
    shotbench::PairTotals totals;
    for (auto _ : state) {
        if (!rig.dataPhase(periodMs, dataSeconds)) {
            state.SkipWithError("the data phase did not bring the image");
            break;
        }
        if (!rig.shotToFile(periodMs, shotSeconds, ticks)) {
            state.SkipWithError("the shot did not reach its file whole");
            break;
        }
        totals.add(state, dataSeconds, shotSeconds, ticks);
    }
    totals.report(state, periodMs);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}

} // namespace

BENCHMARK(BM_ShotToFile25MB)
    ->ArgName("tick_ms")
    ->Arg(0)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();
