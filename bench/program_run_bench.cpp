// A real 20-shot focus stack, run as the program runs it: our PTP/IP test camera (a Nikon
// body on 127.0.0.1) reached over the real PTP/IP transport, a rail (rail 0: a StackShot
// whose controller is emulated behind the FTDI backend; rail 1: a Trinamic module answering
// on a pseudo-terminal, found by the serial transport's probe; each motor turns for 20 ms a
// move), the node's program creator building the
// stack (first phase, then the body the stack program appends to itself) and its runner,
// all driven by a real 10 ms core tick; every image is downloaded and written to a folder.
// Run at the program's pace (paced 1: a pass again at once after a completed command, a
// beat brought forward when an answer arrives) and at one pass a beat (paced 0, before).
// Reported: the wall time of the stack against the sum of the pauses the stack program
// holds ("ratio_to_pauses"): what shooting, downloading, moving and the runner's passes add
// on top of the pauses. Small images keep the camera cheap beside what is measured.
// A frame counts once its save has reported success and its file holds the camera's
// bytes; the ratio reported is the median of the rounds, with their spread.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cshoot.h"
#include "cstackinfo.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/ccameraprogram.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"
#include "program/cprogramsettings.h"
#include "steppers/ftdi/cstackshottransport.h"
#include "steppers/stackshotemulator.h"
#include "utilities/cimagesaver.h"

#include "pairedratios.h"
#include "ptpipcamerarig.h"
#include "trinamicrig.h"

#include <fstream>
#include <iterator>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kShots = 20;

ZQVariant programSetting(const char* key, const ZQVariant& defaultValue)
{
    // The stack's interval is set by hand, not derived from the depth of field.
    if (std::string(key) == "Focusbracketing/DoFCalcAutoMode") {
        return ZQVariant(false);
    }
    return defaultValue;
}

// The bytes the camera makes for its capture number `shot`.
std::vector<uint8_t> captureBytes(uint32_t shot)
{
    std::vector<uint8_t> bytes(64 * 1024, uint8_t(shot));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    return bytes;
}

enum RailKind
{
    kStackShot = 0,
    kTrinamic = 1,
};

struct StackRig
{
    explicit StackRig(int railKind) : link(&PtpIpCameraRig::shotSettings)
    {
        programsettings::setReader(&programSetting);
        CCameraProgram::setWaitImageTimeLimit(45000.0f);
        link.camera.setCaptureImage(&captureBytes);
        error = link.connect();
        if (!error.empty()) {
            return;
        }
        node = std::make_shared<CDeviceListInfo>();
        node->init();
        node->setCamera(link.cam);
        node->shoot()->sessionStarted();
        // From here the node's session ticks the camera.
        link.tickCamera = false;
        link.alsoTick = [this](float ms) {
            node->onUpdate(ms);
            if (rail) {
                rail->updateTime(ms);
            }
        };

        if (railKind == kTrinamic) {
            trinamic = std::make_unique<TrinamicRig>(std::chrono::milliseconds(20), std::chrono::milliseconds(0));
            rail = trinamic->rail;
        } else {
            CFtdi::setBackendForTesting(&controller);
            controller.pollsPerMove = 0;
            controller.moveDuration = std::chrono::milliseconds(20);
            rails = std::make_shared<CStackShotTransportFtdi>();
            slotRail = rails->signalDeviceAdded.connect([this](std::shared_ptr<CFocusDevice> d) { rail = d; });
            bool taken = false;
            rails->ftdiDeviceAdded(controller.newContext(), CString("StackShot"), taken);
        }
        if (!rail) {
            error = "no rail";
            return;
        }
        rail->setRole(CFocusDevice::rlFocus);
        link.cam->addFocusDevice(rail);

        folder = std::filesystem::temp_directory_path() / ("program_run_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        slotStore = node->shoot()->signal_storeImage().connect([this](ImageData image, ImageNamingParams) {
            const CImageSaver::SaveResult saved = CImageSaver::saveImageInFolder(
                image, CString(folder.string()), CString("img_" + std::to_string(++named)), CString("jpg"));
            const int result = saved.code;
            if (result == ZQ_OK) {
                savedPaths.push_back(saved.path.toStdString());
            }
            image.stored.invoke(result);
        });

        CStackInfo& plan = *node->stackInfo();
        plan.loadSettings();
        plan.sessionStarted();
        plan.setNumSteps(10, false);
        plan.setNumShots(kShots, false);
        if (plan.numShots() != kShots) {
            error = "the plan does not hold 20 shots";
        }
    }
    ~StackRig()
    {
        if (rail) {
            rail->close();
        }
        link.alsoTick = nullptr;
        slotStore.disconnect();
        node.reset();
        link.cam.reset();
        rail.reset();
        rails.reset();
        trinamic.reset();
        CFtdi::setBackendForTesting(nullptr);
        programsettings::setReader({});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A real 10 ms core tick until `done`; the limit only catches a hang.
    bool tickUntil(const std::function<bool()>& done)
    {
        return link.tickUntil(done, std::chrono::milliseconds(10));
    }

    PtpIpCameraRig link;
    std::shared_ptr<CDeviceListInfo> node;
    qrtest::StackShotEmulator controller;
    std::shared_ptr<CStackShotTransportFtdi> rails;
    std::unique_ptr<TrinamicRig> trinamic;
    std::shared_ptr<CFocusDevice> rail;
    CSlot slotRail;
    CSlot slotStore;
    std::filesystem::path folder;
    int named = 0;
    // The files whose saves reported success, in order.
    std::vector<std::string> savedPaths;
    std::string error;
};

// How many of the files saved from `first` on hold exactly the bytes of one of the
// camera's captures, each capture (told apart by its fill byte) matched once. The camera
// keeps no copy of what it sent, so the files are compared with the bytes it makes.
int matchingFiles(const StackRig& rig, size_t first)
{
    std::set<uint8_t> seen;
    int matching = 0;
    for (size_t i = first; i < rig.savedPaths.size(); ++i) {
        std::ifstream in(rig.savedPaths[i], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() < 3 || seen.count(bytes[2])) {
            continue;
        }
        if (bytes == captureBytes(bytes[2])) {
            seen.insert(bytes[2]);
            ++matching;
        }
    }
    return matching;
}

// The pauses the stack program holds once its body is in: what the stack would take if
// shooting, downloading and moving cost nothing.
double pausesOf(const CCameraProgram& program)
{
    double ms = 0;
    for (const auto& command : program.commands()) {
        if (command.command == CCameraProgram::cmdPause) {
            ms += double(command.iParam);
        }
    }
    return ms;
}

void BM_TwentyShotStack(benchmark::State& state)
{
    StackRig rig(int(state.range(1)));
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.link.paced = state.range(0) != 0;
    // A first stack as the warm-up: connections, caches and the folder are all in place.
    if (!rig.node->creator()->takeStack(nullptr, false) ||
        !rig.tickUntil([&] { return !rig.node->runner()->isRunningProgram() && !rig.rail->isBusy(); })) {
        state.SkipWithError("the warm-up stack did not run");
        return;
    }
    benchpairs::RoundRatios ratios;
    double pauses = 0;
    for (auto _ : state) {
        const size_t savedBefore = rig.savedPaths.size();
        const size_t capturedBefore = rig.link.camera.captured().size();
        const auto start = Clock::now();
        if (!rig.node->creator()->takeStack(nullptr, false)) {
            state.SkipWithError("the stack was refused");
            break;
        }
        std::shared_ptr<CCameraProgram> stack = rig.node->runner()->runningProgram();
        if (!stack || !rig.tickUntil([&] { return !rig.node->runner()->isRunningProgram() && !rig.rail->isBusy(); })) {
            state.SkipWithError("the stack did not end");
            break;
        }
        const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Both results checked: every frame shot, and every shot in a file of its own that
        // its save reported written and that holds the camera's bytes.
        const size_t shot = rig.link.camera.captured().size() - capturedBefore;
        const int matching = matchingFiles(rig, savedBefore);
        if (shot != size_t(kShots) || matching != kShots) {
            const std::string what = "not every frame reached its file: " + std::to_string(shot) + " shot, " +
                                     std::to_string(rig.savedPaths.size() - savedBefore) + " saved, " +
                                     std::to_string(matching) + " holding the camera's bytes";
            state.SkipWithError(what.c_str());
            break;
        }
        pauses = pausesOf(*stack);
        ratios.add(wallMs / pauses);
        state.SetIterationTime(wallMs / 1000.0);
    }
    ratios.report(state, "ratio_to_pauses");
    state.counters["pauses_ms"] = pauses;
}
BENCHMARK(BM_TwentyShotStack)
    ->ArgNames({"paced", "rail"})
    ->Args({0, kStackShot})
    ->Args({1, kStackShot})
    ->Args({0, kTrinamic})
    ->Args({1, kTrinamic})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
