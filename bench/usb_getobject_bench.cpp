// A 20 MiB GetObject from umtp-responder on the mocked USB bus of ../shared/tools/usb-ptp-mock,
// through our USB transport and, in the same run and under the same mock, with
// `gphoto2 --get-file` (a neutral vendor id, so that gphoto2 downloads). The gphoto2 run is
// a whole process (detection, listing, then the file), so "ratio_to_gphoto2" above 1 means
// ours is faster.
//
// Run it from a build without sanitizers; it starts the mock itself and runs again inside
// it. Benchmarks run one after another, so only one initiator holds the device at a time.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cptp.h"
#include "cptpdatasets.h"
#include "cptptransaction.h"
#include "transports/cptptransportusb.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kObjectSize = 20u << 20;
constexpr uint32_t kStorage = 0xFFFF0001u;
constexpr unsigned kWaitMs = 60000;

double g_oursSeconds = 0;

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

void BM_GetObject20MiB_Ours(benchmark::State& state)
{
    Camera camera;
    const uint32_t handle = camera.ok ? camera.bigObject() : 0;
    if (!handle) {
        state.SkipWithError("no camera or no 20 MiB object under the mock");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto t = camera.run(0x1009, 1, handle);
        if (t->m_retCode != PTP_RC_OK || t->m_inData.getSize() != kObjectSize) {
            state.SkipWithError("GetObject failed");
            return;
        }
    }
    g_oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                    double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_GetObject20MiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GetObject20MiB_Gphoto2(benchmark::State& state)
{
    const fs::path out = fs::temp_directory_path() / ("qr-bench-gphoto2-" + std::to_string(getpid()));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Inherits the mock's LD_PRELOAD and UMOCKDEV_DIR, so it sees the same camera.
            execlp("gphoto2", "gphoto2", "--quiet", "--folder", "/store_ffff0001", "--get-file", "1", "--filename",
                   out.c_str(), "--force-overwrite", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::error_code ec;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(out, ec) != kObjectSize) {
            state.SkipWithError("gphoto2 --get-file failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                           double(state.iterations());
    std::error_code ec;
    fs::remove(out, ec);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    if (g_oursSeconds > 0) {
        state.counters["ratio_to_gphoto2"] = seconds / g_oursSeconds;
    }
}
BENCHMARK(BM_GetObject20MiB_Gphoto2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

std::string mockScript()
{
    const char* shared = std::getenv("QR_SHARED_DIR");
    const fs::path base = shared ? fs::path(shared) : fs::path(QR_BENCH_SOURCE_DIR) / ".." / "shared";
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
    {
        std::vector<uint8_t> bytes(kObjectSize);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = uint8_t(i * 131 + (i >> 12));
        }
        std::ofstream(storage / "BIG.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::vector<std::string> args = {"/usr/bin/python3", script, "--storage", storage.string(), "-q",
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
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(storage, ec);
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
