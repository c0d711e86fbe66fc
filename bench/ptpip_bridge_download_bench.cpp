// Download of a 20 MiB object through the shared PTP/IP bridge (umtp-responder on
// 127.0.0.1). Each round downloads it three ways, one after the other: with our PTP/IP
// transport (request to completion on the tick), with the bridge's own check
// (ptpip_check.py, its GetObject timed by itself: the ceiling of the bridge) and with
// gphoto2 --get-file (its data phase as the bridge's log shows it, from the start of its
// first piece to the response of its last, so gphoto2's start-up and listing are not
// counted). Ours and the check take turns at going first. Every download is compared byte
// for byte with the object. A warm-up round comes first. Reports "ours_ratio" and
// "gphoto2_ratio": each round's speed over that round's ceiling, the median of the rounds,
// with the ratios' quartiles and extremes as their spread, so a burst of load on a shared
// machine spoils a few rounds rather than the verdict.
// Needs ../shared (or QR_SHARED_DIR), umtp-responder, python3 and gphoto2; run it from a
// build without sanitizers.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../libzqr/tests/support/ptpipbridge.h"
#include "pairedratios.h"
#include "responderlog.h"
#include "core/csettings.h"
#include "cptptransaction.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "qrtestpaths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kObjectSize = 20 * 1024 * 1024;
constexpr uint32_t kStorage = 0xFFFF0001;

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

uint32_t u32At(const CByteArray& b, size_t pos)
{
    const auto* p = static_cast<const uint8_t*>(b.getData());
    return pos + 4 <= b.getSize() ? uint32_t(p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) | (uint32_t(p[pos + 3]) << 24))
                                  : 0;
}

// Our transport, ticked the way the core tick does it.
struct Initiator
{
    CSettings settings { true };
    std::shared_ptr<CPtpIpTransport> transport = std::make_shared<CPtpIpTransport>();
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtpTransportDevice> device;
    std::vector<std::shared_ptr<CPtpTransaction>> completed;
    CSlot slot;

    bool connect(uint16_t port)
    {
        transport->init();
        transport->wft()->setSettings(&settings);
        wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
        wftDevice->setPort(port);
        if (wftDevice->start() != 0 || !tickUntil([&] { return !transport->devices().empty(); })) {
            return false;
        }
        device = transport->devices().front();
        slot = device->m_signalTransactionComplete.connect(std::function<void(std::shared_ptr<CPtpTransaction>)>(
            [this](std::shared_ptr<CPtpTransaction> t) { completed.push_back(t); }));
        int opened = 1;
        CSlot s = CPtpTransport::signal_sessionOpened(device).connect(std::function<void(int)>([&](int r) { opened = r; }));
        transport->openSession(device);
        return tickUntil([&] { return opened != 1; }) && opened == 0;
    }

    ~Initiator()
    {
        if (wftDevice) {
            wftDevice->stop();
        }
        transport->onUpdateCore(1);
        transport->deinit();
    }

    bool tickUntil(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            transport->onUpdateCore(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    std::shared_ptr<CPtpTransaction> transact(uint16_t code, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0,
                                              int n = 0)
    {
        auto t = std::make_shared<CPtpTransaction>(code, n, p1, p2, p3);
        const size_t before = completed.size();
        transport->sendPtpRequest(device, t);
        tickUntil([&] { return completed.size() > before; });
        return t;
    }

    std::vector<uint32_t> handles(uint32_t parent)
    {
        const std::shared_ptr<CPtpTransaction> t = transact(0x1007, kStorage, 0, parent, 3);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < u32At(t->m_inData, 0) && 8 + 4 * size_t(i) <= t->m_inData.getSize(); ++i) {
            out.push_back(u32At(t->m_inData, 4 + 4 * size_t(i)));
        }
        return out;
    }
};

// Everything the bridge has written so far, as lines (the bridge blocks if nobody reads).
std::vector<std::string> bridgeLines(ptpipbridge::Child& bridge)
{
    for (;;) {
        pollfd p { bridge.out, POLLIN, 0 };
        char buf[65536];
        if (::poll(&p, 1, 0) <= 0) {
            break;
        }
        const ssize_t n = ::read(bridge.out, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        bridge.buffered.append(buf, size_t(n));
    }
    std::vector<std::string> lines;
    size_t nl;
    while ((nl = bridge.buffered.find('\n')) != std::string::npos) {
        lines.push_back(bridge.buffered.substr(0, nl));
        bridge.buffered.erase(0, nl + 1);
    }
    return lines;
}

struct Round
{
    double ours = -1;    // seconds
    double ceiling = -1; // MB/s, as the check measured it
    double gphoto2 = -1; // seconds
    std::string error;
};

// Our transport's download, compared with the object; seconds in r.ours.
void downloadOurs(Round& r, ptpipbridge::Child& bridge, uint16_t port, const std::vector<uint8_t>& object)
{
    // The bridge serves one session at a time and restarts its responder between them, so
    // a connection refused as busy is tried again.
    for (int attempt = 0; attempt < 3 && r.ours < 0; ++attempt) {
        Initiator initiator;
        uint32_t handle = 0;
        if (initiator.connect(port)) {
            for (uint32_t h : initiator.handles(0xFFFFFFFF)) {
                for (uint32_t child : initiator.handles(h)) {
                    handle = child;
                }
            }
        }
        if (handle == 0) {
            r.error = "our transport found no object behind the bridge";
            continue;
        }
        const auto begin = Clock::now();
        const std::shared_ptr<CPtpTransaction> t = initiator.transact(0x1009, handle, 0, 0, 1);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (t->m_retCode != PTP_RC_OK || t->m_inData.getSize() != kObjectSize
            || std::memcmp(t->m_inData.getData(), object.data(), kObjectSize) != 0) {
            r.error = "our download differs from the object";
            return;
        }
        r.ours = seconds;
        r.error.clear();
    }
    bridgeLines(bridge);
}

// The bridge's own check, byte-exact against the object; MB/s in r.ceiling.
void downloadCeiling(Round& r, ptpipbridge::Child& bridge, uint16_t port, const fs::path& folder)
{
    const std::string check = "python3 '" + (ptpipbridge::folder() / "ptpip_check.py").string() + "' --port "
                              + std::to_string(port) + " --object BIG.BIN --runs 1 --no-upload --no-event --compare '"
                              + (folder / "store" / "BIG" / "BIG.BIN").string() + "'";
    for (int attempt = 0; attempt < 3 && r.ceiling < 0; ++attempt) {
        int status = 0;
        const std::string out = ptpipbridge::run(check + " 2>&1", status);
        bridgeLines(bridge);
        const size_t at = out.find("median ");
        if (status == 0 && at != std::string::npos && out.find("byte-exact") != std::string::npos) {
            r.ceiling = std::atof(out.c_str() + at + 7);
        }
    }
    if (r.ceiling <= 0) {
        r.error = "the bridge's check failed or its download differs";
    }
}

// One round: ours and the bridge's check (in the order given), then gphoto2; each compared
// with the object.
Round downloadRound(ptpipbridge::Child& bridge, uint16_t port, const fs::path& folder,
                    const std::vector<uint8_t>& object, bool oursFirst)
{
    Round r;
    if (oursFirst) {
        downloadOurs(r, bridge, port, object);
    }
    if (!oursFirst || r.ours >= 0) {
        downloadCeiling(r, bridge, port, folder);
    }
    if (!oursFirst && r.ceiling > 0) {
        downloadOurs(r, bridge, port, object);
    }
    if (r.ours < 0 || r.ceiling <= 0) {
        return r;
    }

    fs::remove_all(folder / "dl");
    fs::create_directories(folder / "dl");
    int status = 0;
    ptpipbridge::run("cd '" + (folder / "dl").string() + "' && HOME='" + folder.string()
                         + "' timeout 120 gphoto2 --camera 'PTP/IP Camera' --port ptpip:127.0.0.1:"
                         + std::to_string(port) + ":" + std::to_string(port)
                         + " --folder /store_ffff0001/BIG --get-file 1 >/dev/null 2>&1",
                     status);
    const std::vector<std::string> lines = bridgeLines(bridge);
    std::ifstream file(folder / "dl" / "BIG.BIN", std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (status != 0 || got != object) {
        r.error = "gphoto2's download failed or differs from the object";
        return r;
    }
    r.gphoto2 = responderlog::dataPhaseSeconds(lines, kObjectSize);
    if (r.gphoto2 < 0) {
        r.error = "gphoto2's pieces are not in the bridge's log";
    }
    return r;
}

void BM_PtpIpBridgeDownload20MiB(benchmark::State& state)
{
    const std::string made = testpaths::makeTempFolder("qr-ptpip-bench-");
    if (made.empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path folder(made);
    fs::create_directories(folder / "store" / "BIG");
    std::vector<uint8_t> object(kObjectSize);
    uint32_t x = 1;
    for (uint8_t& b : object) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    std::ofstream(folder / "store" / "BIG" / "BIG.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(object.data()), std::streamsize(object.size()));

    ptpipbridge::Child bridge;
    std::string error;
    const uint16_t port = ptpipbridge::startBridge(bridge, folder / "store", error, true);
    if (port == 0) {
        state.SkipWithError(error.c_str());
        fs::remove_all(folder);
        return;
    }

    const Round warmUp = downloadRound(bridge, port, folder, object, true);
    if (!warmUp.error.empty()) {
        state.SkipWithError(("warm-up: " + warmUp.error).c_str());
        fs::remove_all(folder);
        return;
    }
    std::vector<double> ours;
    std::vector<double> ceiling;
    std::vector<double> gphoto2;
    benchpairs::RoundRatios oursRatios;
    benchpairs::RoundRatios gphoto2Ratios;
    for (auto _ : state) {
        const Round r = downloadRound(bridge, port, folder, object, ours.size() % 2 == 0);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(r.ours);
        ours.push_back(double(kObjectSize) / 1e6 / r.ours);
        ceiling.push_back(r.ceiling);
        gphoto2.push_back(double(kObjectSize) / 1e6 / r.gphoto2);
        oursRatios.add(ours.back() / r.ceiling);
        gphoto2Ratios.add(gphoto2.back() / r.ceiling);
    }

    state.counters["ours_MBps"] = median(ours);
    state.counters["ceiling_MBps"] = median(ceiling);
    state.counters["gphoto2_MBps"] = median(gphoto2);
    oursRatios.report(state, "ours_ratio");
    gphoto2Ratios.report(state, "gphoto2_ratio");
    bridge.stop();
    fs::remove_all(folder);
}

BENCHMARK(BM_PtpIpBridgeDownload20MiB)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
