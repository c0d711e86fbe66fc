// A 20 MiB download from umtp-responder on the mocked USB bus of ../shared/tools/usb-ptp-mock:
// our USB transport's GetObject against gphoto2's download of the same object, in the same
// rounds, one after the other (only one initiator can hold the device; who goes first
// alternates from round to round). gphoto2 is timed by
// its data phase as the mock's log shows it (from the start of its first piece to the
// response of its last), so its start-up, detection and listing are not counted; ours is
// timed from the request to the completion on the tick. Every download, ours and gphoto2's,
// is compared byte for byte with the object. "ratio_to_gphoto2" is the median of the
// rounds' own ratios (with their quartiles and extremes); at or above 1 ours is not
// slower. A warm-up round of each comes first.
//
// Run it from a build without sanitizers; it starts the mock itself (logging to a file this
// program reads) and runs again inside it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pairedratios.h"

#include "cptp.h"
#include "cptpdatasets.h"
#include "cptptransaction.h"
#include "responderlog.h"
#include "transports/cptptransportusb.h"
#include "qrtestpaths.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kObjectSize = 20u << 20;
constexpr uint32_t kStorage = 0xFFFF0001u;
constexpr unsigned kWaitMs = 60000;

class Camera
{
public:
    Camera()
    {
        transport = std::make_shared<CPtpTransportUsb>();
        ok = transport->init();
        slot = transport->signal_deviceAdded().connect(
            [this](std::shared_ptr<CPtpTransport>, std::shared_ptr<CPtpTransportDevice> d) {
                device = std::dynamic_pointer_cast<CPtpTransportUsbDevice>(d);
            });
        ok = ok && transport->start() && pumpUntil([this] { return device != nullptr; });
        if (ok) {
            bool opened = false;
            CSlot s = transport->signal_sessionOpened(device).connect([&](int r) { opened = r == 0; });
            transport->openSession(device);
            ok = pumpUntil([&] { return opened; });
        }
    }

    ~Camera() { transport->deinit(); }

    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            transport->waitForIo(20);
            transport->onUpdateCore(1);
        }
        return done();
    }

    std::shared_ptr<CPtpTransaction> run(uint16_t code, int n = 0, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0)
    {
        auto t = std::make_shared<CPtpTransaction>(code, n, p1, p2, p3);
        bool done = false;
        CSlot s = transport->signal_transactionComplete(device).connect(
            [&](std::shared_ptr<CPtpTransaction> f) { done = done || f == t; });
        transport->sendPtpRequest(device, t);
        pumpUntil([&] { return done; });
        return t;
    }

    uint32_t bigObject()
    {
        auto handles = run(0x1007, 3, kStorage, 0, 0xFFFFFFFFu);
        const auto* p = static_cast<const uint8_t*>(handles->m_inData.getData());
        const size_t size = handles->m_inData.getSize();
        for (size_t off = 4; p && off + 4 <= size; off += 4) {
            uint32_t h = 0;
            std::memcpy(&h, p + off, 4);
            auto info = run(0x1008, 1, h);
            ObjectInfo parsed;
            if (CPtp::parseObjectInfo(info->m_inData.getData(), info->m_inData.getSize(), parsed) == 0 &&
                parsed.objectCompressedSize == kObjectSize) {
                return h;
            }
        }
        return 0;
    }

    std::shared_ptr<CPtpTransportUsb> transport;
    std::shared_ptr<CPtpTransportUsbDevice> device;
    CSlot slot;
    bool ok = false;
};

const std::vector<uint8_t>& objectBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kObjectSize);
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = uint8_t(i * 131 + (i >> 12));
        }
        return b;
    }();
    return bytes;
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One download with our transport: the seconds from request to completion, or a negative
// value when it failed or its bytes differ from the object.
double oursOnce()
{
    Camera camera;
    const uint32_t handle = camera.ok ? camera.bigObject() : 0;
    if (!handle) {
        return -1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto t = camera.run(0x1009, 1, handle);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::vector<uint8_t>& want = objectBytes();
    if (t->m_retCode != PTP_RC_OK || t->m_inData.getSize() != want.size() ||
        std::memcmp(t->m_inData.getData(), want.data(), want.size()) != 0) {
        return -1;
    }
    return seconds;
}

// gphoto2's data phase in the mock's log, from the lines written after `from`.
double dataPhaseSeconds(const fs::path& log, std::streamoff from)
{
    std::ifstream in(log);
    in.seekg(from);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return responderlog::dataPhaseSeconds(lines, kObjectSize);
}

// One download with gphoto2: its data phase in seconds, or a negative value when it failed
// or the file differs from the object.
double gphoto2Once(const fs::path& log)
{
    const fs::path out = fs::temp_directory_path() / ("qr-bench-gphoto2-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove(out, ec);
    const std::streamoff from = std::streamoff(fs::file_size(log, ec));
    const pid_t pid = fork();
    if (pid == 0) {
        // Inherits the mock's LD_PRELOAD and UMOCKDEV_DIR, so it sees the same camera.
        execlp("timeout", "timeout", "120", "gphoto2", "--quiet", "--folder", "/store_ffff0001", "--get-file", "1",
               "--filename", out.c_str(), "--force-overwrite", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream file(out, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    fs::remove(out, ec);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != objectBytes()) {
        return -1;
    }
    // The mock writes its line when the response has gone out; the file is complete by then.
    return dataPhaseSeconds(log, from);
}

void BM_GetObject20MiB_OursVsGphoto2(benchmark::State& state)
{
    const char* logName = std::getenv("QR_BENCH_MOCK_LOG");
    if (!logName) {
        state.SkipWithError("the mock's log is unknown (QR_BENCH_MOCK_LOG)");
        return;
    }
    const fs::path log(logName);
    // Warm-up: one download of each, not counted.
    if (oursOnce() < 0) {
        state.SkipWithError("warm-up: our download failed or its bytes differ");
        return;
    }
    if (gphoto2Once(log) < 0) {
        state.SkipWithError("warm-up: gphoto2's download failed, differs, or its pieces are not in the log");
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    benchpairs::RoundRatios ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = -1;
        double g = -1;
        benchpairs::inTurn(oursFirst, [&] { o = oursOnce(); }, [&] { g = gphoto2Once(log); });
        if (o < 0 || g < 0) {
            state.SkipWithError(o < 0 ? "our download failed or its bytes differ"
                                      : "gphoto2's download failed, differs, or its pieces are not in the log");
            return;
        }
        state.SetIterationTime(o);
        ours.push_back(double(kObjectSize) / 1e6 / o);
        theirs.push_back(double(kObjectSize) / 1e6 / g);
        // This round's speed against gphoto2's in the same round.
        ratios.add(g / o);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["ours_MBps"] = median(ours);
    state.counters["gphoto2_MBps"] = median(theirs);
    ratios.report(state, "ratio_to_gphoto2");
}
BENCHMARK(BM_GetObject20MiB_OursVsGphoto2)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

std::string mockScript()
{
    const fs::path base = testpaths::sharedDir();
    return (base / "tools" / "usb-ptp-mock" / "usb_ptp_mock.py").string();
}

// Outside the mock: makes the storage and runs this program again inside the mock.
int relaunchInMock(int argc, char** argv)
{
    const std::string script = mockScript();
    if (!fs::exists(script)) {
        std::fprintf(stderr, "usb-ptp-mock not found (%s); set QR_SHARED_DIR\n", script.c_str());
        return 1;
    }
    const fs::path storage = fs::temp_directory_path() / ("qr-bench-usb-" + std::to_string(getpid()));
    fs::create_directories(storage);
    std::ofstream(storage / "BIG.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(objectBytes().data()), std::streamsize(kObjectSize));
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // The mock logs one line per transaction; the inner run reads gphoto2's from the file.
    const fs::path log = storage.string() + ".log";
    setenv("QR_BENCH_MOCK_LOG", log.c_str(), 1);
    std::vector<std::string> args = {"/usr/bin/python3", script, "--storage", storage.string(), "-v",
                                     "--vid", "1d6b", "--pid", "0104", "--manufacturer", "Viveris Technologies",
                                     "--product", "Generic camera", "--", std::string(self, size_t(n > 0 ? n : 0))};
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    std::vector<char*> cargs;
    for (std::string& a : args) {
        cargs.push_back(a.data());
    }
    cargs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) {
            _exit(127);
        }
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(storage, ec);
    fs::remove(log, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("UMOCKDEV_DIR")) {
        return relaunchInMock(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
