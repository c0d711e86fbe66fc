// One shot of a 25 MB image on the scripted camera, from the capture request through the
// object event, the object description and the download to the file on disk, against the
// 25 MB data phase alone measured in the same run (registered first, so it runs first).
// Reported: "ratio_to_data_phase" and "ticks_per_shot" (core ticks from the capture
// request until the file is written).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cptpnikon.h"
#include "ptp/ccameraptp.h"
#include "ptpbenchsupport.h"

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

double g_dataPhaseSecondsPerIteration = 0;

void BM_DataPhase25MB(benchmark::State& state)
{
    auto transport = std::make_shared<CPtpTestTransport>();
    transport->init();
    auto device = transport->addTestDevice("Bench camera");
    std::shared_ptr<CPtp> ptp = CPtp::createPtp(pdtGeneric, device);
    CPtpTestTransport::Answer answer;
    answer.data = payload();
    transport->setDefaultAnswer(0x1009, answer);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (ptpbench::runGetObject(*transport, ptp) != kImage) {
            state.SkipWithError("the data phase did not complete");
            break;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    g_dataPhaseSecondsPerIteration = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
    ptp->deinit();
    transport->deinit();
}

void BM_ShotToFile25MB(benchmark::State& state)
{
    auto transport = std::make_shared<CPtpTestTransport>();
    transport->init();
    auto device = transport->addTestDevice("Bench Nikon");
    auto ptp = std::make_shared<OpenNikon>();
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
    CPtpTestTransport::Answer image;
    image.data = payload();
    transport->setDefaultAnswer(0x1009, image);
    CPtpTestTransport::Answer added;
    added.data = le({1, 0xC101, 0x1234}, {2, 2, 4});

    auto camera = CCameraPtp::createCamera(ptp);
    const std::string path = std::string(P_tmpdir) + "/ptp_shot_to_file_bench.jpg";
    bool written = false;
    CSlotHolder slots;
    slots += camera->signalNewImageDownloaded().connect([&](ImageData& data) {
        written = data.data.saveToFile(CString(path)) == 0;
    });

    long ticks = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        written = false;
        transport->queueAnswer(0x90C7, added);
        if (camera->shoot(false) != 0) {
            state.SkipWithError("the shot was refused");
            break;
        }
        for (int tick = 0; tick < 200 && !written; ++tick) {
            transport->onUpdate(10);
            ptp->onUpdate(10);
            camera->onUpdate(10);
            ++ticks;
        }
        if (!written) {
            state.SkipWithError("the shot did not reach its file");
            break;
        }
        // Lets the capture queue finish before the next shot.
        for (int tick = 0; tick < 50 && ptp->numQueues() > 0; ++tick) {
            transport->onUpdate(10);
            ptp->onUpdate(10);
            camera->onUpdate(10);
        }
        camera->clearDownloadedImages();
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count() / double(state.iterations());
    if (g_dataPhaseSecondsPerIteration > 0) {
        state.counters["ratio_to_data_phase"] = seconds / g_dataPhaseSecondsPerIteration;
    }
    state.counters["ticks_per_shot"] = double(ticks) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
    std::remove(path.c_str());
    camera.reset();
    ptp->deinit();
    transport->deinit();
}

} // namespace

BENCHMARK(BM_DataPhase25MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShotToFile25MB)->Unit(benchmark::kMillisecond);
