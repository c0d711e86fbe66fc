// One shot of a 25 MB image over PTP/IP, from the shot request to the file on disk: a Nikon
// body (our PTP/IP test camera on 127.0.0.1) shoots to its card, the camera polls its
// events, reads the object's description, downloads it in parts over the real PTP/IP
// transport, and the image saver writes it into a folder. The baseline, measured first in
// the same run over the same connection, is the transport's bare data phase of the same
// 25 MB (one GetObject). Reported: "ratio_to_data_phase" and "MB_per_s".

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/cptpcommand_common.h"
#include "core/csettings.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "cptptransaction.h"
#include "devicelist/cdevicelisthooks.h"
#include "ptp/ccameraptp.h"
#include "transports/cptpiptransport.h"
#include "utilities/cimagesaver.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"

#include "ptpipcamerarig.h"

namespace {

constexpr size_t kImage = 25u * 1024u * 1024u;

std::vector<uint8_t> payload(uint32_t seed)
{
    std::vector<uint8_t> bytes(kImage);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 131 + (i >> 12) + seed);
    }
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    return bytes;
}

// The camera, its PTP/IP connection and the folder the files go to.
struct Rig : PtpIpCameraRig
{
    Rig() : PtpIpCameraRig(&PtpIpCameraRig::shotSettings)
    {
        const std::vector<uint8_t> image = payload(1);
        camera.setCaptureImage([image](uint32_t) { return image; });
        baselineHandle = camera.addObject("BASE.JPG", image);
        error = connect();
        if (!error.empty()) {
            return;
        }
        folder = std::filesystem::temp_directory_path() / ("ptpip_shot_to_file_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~Rig()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    uint32_t baselineHandle = 0;
    std::string error;
};

// Made by the first benchmark and let go by the last, so both measure one connection.
std::unique_ptr<Rig> g_rig;

Rig& rig()
{
    if (!g_rig) {
        g_rig = std::make_unique<Rig>();
    }
    return *g_rig;
}

double g_dataPhaseSeconds = 0;

void BM_PtpIpDataPhase25MB(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        size_t received = 0;
        bool done = false;
        auto runner = std::make_shared<CPtpQueueRunner>();
        auto command =
            std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, r.ptp));
        command->setTransactionParam(0x1009, 1, r.baselineHandle);
        command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
            std::function<void(std::shared_ptr<CPtpTransaction>)>(
                [&](std::shared_ptr<CPtpTransaction> t) { received = t->m_inData.getSize(); })));
        runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { done = true; })));
        const auto t0 = std::chrono::steady_clock::now();
        r.ptp->addQueue(runner);
        if (!r.tickUntil([&] { return done; }) || received != kImage) {
            state.SkipWithError("the data phase did not complete");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (state.iterations() > 0) {
        g_dataPhaseSeconds = total / double(state.iterations());
        state.counters["MB_per_s"] = double(kImage) / 1e6 / g_dataPhaseSeconds;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}

void BM_PtpIpShotToFile25MB(benchmark::State& state)
{
    // The last benchmark lets the rig go on every way out, before the program's own
    // statics go.
    struct Release
    {
        ~Release() { g_rig.reset(); }
    } release;
    Rig& r = rig();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    int shot = 0;
    bool written = false;
    auto slots = std::make_unique<CSlotHolder>();
    *slots += r.cam->signalNewImageDownloaded().connect([&](ImageData& data) {
        CString saved;
        const int result = CImageSaver::saveImageInFolder(data, CString(r.folder.string()),
                                                          CString("shot_" + std::to_string(shot)), CString("jpg"), &saved);
        written = result == 0;
        data.stored.invoke(result);
    });
    double total = 0;
    for (auto _ : state) {
        ++shot;
        written = false;
        const auto t0 = std::chrono::steady_clock::now();
        if (r.cam->shoot(true) != 0) {
            state.SkipWithError("the shot was refused");
            break;
        }
        if (!r.tickUntil([&] { return written; })) {
            state.SkipWithError("the shot did not reach its file");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // The capture's queue finishes, the file and the camera's copy of the list go.
        r.tickUntil([&] { return r.ptp->numQueues() == 0; });
        r.cam->clearDownloadedImages();
        std::error_code ignored;
        std::filesystem::remove(r.folder / ("shot_" + std::to_string(shot) + ".jpg"), ignored);
        state.ResumeTiming();
    }
    if (state.iterations() > 0) {
        const double seconds = total / double(state.iterations());
        state.counters["MB_per_s"] = double(kImage) / 1e6 / seconds;
        if (g_dataPhaseSeconds > 0) {
            state.counters["ratio_to_data_phase"] = seconds / g_dataPhaseSeconds;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
    slots.reset();
}

} // namespace

BENCHMARK(BM_PtpIpDataPhase25MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PtpIpShotToFile25MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
