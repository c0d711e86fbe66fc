// One shot from the main window's take-shot command to the file in the stack folder, against
// the same shot asked of the camera core's program builder directly: the core runtime ticks
// the camera core and the controllers alike, our PTP/IP test camera (a Nikon body on
// loopback) shoots a 2 MiB image into its buffer, the camera downloads it and the set's image
// saver writes it. Each round takes one shot each way, the order swapping every round, after
// one untimed warm-up pair; every written file is checked against the camera's image.
// Reported: "controller_to_core" (the controller's time over the core's; 1.0 means the
// controller adds nothing), and both times per shot in milliseconds, to the program's end
// ("..._ms_per_shot") and to the file ("..._file_ms", key to file). Argument
// "through_live_view" 1 shoots through live view, the user's default, with live view off
// before each shot; 0 shoots without it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "controllers/ccntcore.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

#include "pairedratios.h"
#include "runtimeshotrig.h"
#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kImage = 2u * 1024u * 1024u;

std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            names.insert(entry.path().string());
    return names;
}

bool sameBytes(const std::string& path, const std::vector<uint8_t>& expected)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes == expected;
}

void BM_MainWindowShotToFile(benchmark::State& state)
{
    const std::shared_ptr<const std::vector<uint8_t>> image = benchrig::picture(kImage);
    PtpIpResponder camera;
    if (!benchrig::startCamera(camera, image)) {
        state.SkipWithError("the test camera could not listen");
        return;
    }
    qrtest::CoreRuntime runtime;
    benchrig::writeShotSettings();
    CSettings(false).setValue("Preferences/Canon/UseLvForShooting", ZQVariant(state.range(0) != 0));
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    const std::shared_ptr<CCntMainWindow> window = root ? root->mainWindow() : nullptr;
    if (!window || !runtime.connectCamera(camera)
        || !runtime.tickUntil([&] {
               return root->deviceListInfo() == runtime.cameraNode
                      && window->controlState(CCntMainWindow::ctTakeShot).enabled;
           })) {
        state.SkipWithError("the camera did not become current");
        return;
    }
    const std::shared_ptr<CDeviceListInfo> node = runtime.cameraNode;
    const std::string folder = window->pathToStack(false, nullptr).toStdString();

    bool ok = true;
    // One shot either way; its time in milliseconds, and `ok` false when the file did not
    // come or differs from the camera's image.
    double fileMs = 0;
    auto shoot = [&](bool viaController) {
        const std::set<std::string> before = filesIn(folder);
        const Clock::time_point start = Clock::now();
        if (viaController)
            window->takeShot();
        else
            node->creator()->takeShot(nullptr);
        bool fileSeen = false;
        const bool done = runtime.tickUntil(
            [&] {
                if (!fileSeen && filesIn(folder).size() == before.size() + 1) {
                    fileSeen = true;
                    fileMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                }
                return fileSeen && !node->runner()->isRunningProgram();
            },
            60);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::vector<std::string> added;
        const std::set<std::string> after = filesIn(folder);
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        ok = ok && done && added.size() == 1 && sameBytes(added.front(), *image);
        return ms;
    };
    shoot(true);
    shoot(false);

    benchpairs::RoundRatios ratios;
    benchpairs::RoundRatios controllerMs;
    benchpairs::RoundRatios coreMs;
    benchpairs::RoundRatios controllerFileMs;
    benchpairs::RoundRatios coreFileMs;
    int round = 0;
    for (auto _ : state) {
        double viaController = 0;
        double viaCore = 0;
        for (int side = 0; side < 2; ++side) {
            const bool controllerNow = (side == 0) == (round % 2 == 0);
            (controllerNow ? viaController : viaCore) = shoot(controllerNow);
            (controllerNow ? controllerFileMs : coreFileMs).add(fileMs);
        }
        ++round;
        ratios.add(viaController / viaCore);
        controllerMs.add(viaController);
        coreMs.add(viaCore);
    }
    if (!ok) {
        state.SkipWithError("a shot did not land in the stack folder with the camera's bytes");
        return;
    }
    ratios.report(state, "controller_to_core");
    controllerMs.report(state, "controller_ms_per_shot");
    coreMs.report(state, "core_ms_per_shot");
    controllerFileMs.report(state, "controller_file_ms");
    coreFileMs.report(state, "core_file_ms");
    runtime.factory->deviceList->toggleConnectedState(node->infoId());
    runtime.cameraNode.reset();
}
BENCHMARK(BM_MainWindowShotToFile)->ArgName("through_live_view")->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
