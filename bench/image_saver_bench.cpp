// Cost of storing downloaded files through the image saver.
// - A 25 MB download kept in a temporary file beside the stack folder: the store must stay
//   one rename; "ratio" is the store's time over a bare rename() of a file of that size.
// - The same 25 MB kept in memory: "ratio" is the store's time over a plain
//   open/write/close of the same bytes (it should stay under 1.2).
// - One small store into a stack folder that already holds 5,000 files against the same
//   store into an empty one: the free-name search and the count must not list the big
//   folder for every file, so "ratio" should stay near 1.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/capplication.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"
#include "utilities/cimagesaverhost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBig = 25 * 1024 * 1024;

std::string benchFolder(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Settings go to a private ini file, never the user's.
struct PrivateApplication
{
    PrivateApplication()
    {
        folder = benchFolder("saverbench-home");
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        QCoreApplication::setApplicationName(QStringLiteral("SaverBench"));
        app = std::make_unique<CApplication>();
        app->setCommonPath(CString(folder + "/"));
    }
    ~PrivateApplication()
    {
        app.reset();
        std::filesystem::remove_all(folder);
    }
    std::string folder;
    std::unique_ptr<CApplication> app;
};

PrivateApplication& application()
{
    static PrivateApplication instance;
    return instance;
}

CByteArray pattern(size_t size)
{
    CByteArray bytes;
    bytes.setSize(size);
    auto* raw = static_cast<unsigned char*>(const_cast<void*>(bytes.getData()));
    for (size_t i = 0; i < size; ++i)
        raw[i] = static_cast<unsigned char>(i * 31);
    return bytes;
}

void writeFile(const std::string& path, const CByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t done = 0;
    while (done < bytes.getSize()) {
        const ssize_t n = ::write(fd, data + done, bytes.getSize() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0)
        std::abort();
}

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_StoreFileBacked25MB(benchmark::State& state)
{
    application();
    const std::string folder = benchFolder("saverbench-file");
    const CByteArray bytes = pattern(kBig);
    double saver = 0;
    double bare = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ImageData image;
        image.data = CDownloadedData(CString(folder), false);
        if (!image.data.appendData(bytes))
            std::abort();
        image.data.finalizeFile();
        const std::string plain = folder + "/plain.tmp";
        writeFile(plain, bytes);
        const std::string name = "img_" + std::to_string(++n);
        state.ResumeTiming();

        // Alternate the order: whichever goes first may meet the journal still busy with
        // the 50 MB just written.
        for (int round = 0; round < 2; ++round) {
            const auto start = Clock::now();
            if ((round == 0) == (n % 2 == 0)) {
                if (CImageSaver::saveImageInFolder(image, CString(folder), CString(name), CString("cr2"), nullptr) != 0)
                    std::abort();
                saver += seconds(start);
            } else {
                if (::rename(plain.c_str(), (folder + "/plain_" + std::to_string(n) + ".cr2").c_str()) != 0)
                    std::abort();
                bare += seconds(start);
            }
        }

        state.PauseTiming();
        std::filesystem::remove(folder + "/" + name + ".cr2");
        std::filesystem::remove(folder + "/plain_" + std::to_string(n) + ".cr2");
        state.ResumeTiming();
    }
    state.counters["ratio"] = bare > 0 ? saver / bare : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StoreFileBacked25MB)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_StoreMemoryBacked25MB(benchmark::State& state)
{
    application();
    const std::string folder = benchFolder("saverbench-memory");
    ImageData image;
    image.data = CDownloadedData(CString(), true);
    image.data.appendData(pattern(kBig));
    const CByteArray bytes = image.data.data();
    double saver = 0;
    double plain = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string name = "img_" + std::to_string(++n);
        const std::string other = folder + "/plain_" + std::to_string(n) + ".jpg";
        // Alternate the order so that neither always meets a warmer cache.
        for (int round = 0; round < 2; ++round) {
            const auto start = Clock::now();
            if ((round == 0) == (n % 2 == 0)) {
                if (CImageSaver::saveImageInFolder(image, CString(folder), CString(name), CString("jpg"), nullptr) != 0)
                    std::abort();
                saver += seconds(start);
            } else {
                writeFile(other, bytes);
                plain += seconds(start);
            }
        }
        state.PauseTiming();
        std::filesystem::remove(folder + "/" + name + ".jpg");
        std::filesystem::remove(other);
        state.ResumeTiming();
    }
    state.counters["ratio"] = plain > 0 ? saver / plain : 0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StoreMemoryBacked25MB)->Unit(benchmark::kMillisecond)->Iterations(20);

class Host : public CImageSaverHost
{
public:
    std::shared_ptr<CCoreFiles> coreFiles() const override { return files; }
    CSignal<>& signalCurrentDeviceChanged() override { return changed; }
    std::shared_ptr<CStoreImageSignal> currentStoreSignal() const override { return store; }
    std::shared_ptr<CCoreFiles> files = std::make_shared<CCoreFiles>();
    CSignal<> changed;
    std::shared_ptr<CStoreImageSignal> store = std::make_shared<CStoreImageSignal>();
};

// One small store per iteration through the whole road: store signal, name, save.
double storeSeries(const std::string& folder, benchmark::State& state, int count)
{
    auto host = std::make_shared<Host>();
    host->files->setPathStack(CString(folder));
    CImageSaver saver;
    saver.setControllers(host);
    host->changed.invoke();
    ImageData image;
    image.data = CDownloadedData(CString(), true);
    image.data.appendData(pattern(4096));
    ImageNamingParams params;
    params.extension = CString("jpg");
    params.newShot = true;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        host->store->invoke(image, params);
    (void)state;
    return seconds(start);
}

void BM_StoreIntoFolderOf5000Files(benchmark::State& state)
{
    application();
    double big = 0;
    double empty = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string crowded = benchFolder("saverbench-5000");
        const std::string fresh = benchFolder("saverbench-empty");
        const CByteArray small = pattern(16);
        for (int i = 0; i < 5000; ++i)
            writeFile(crowded + "/other_" + std::to_string(i) + ".jpg", small);
        state.ResumeTiming();
        big += storeSeries(crowded, state, 200);
        empty += storeSeries(fresh, state, 200);
        state.PauseTiming();
        std::filesystem::remove_all(crowded);
        std::filesystem::remove_all(fresh);
        state.ResumeTiming();
    }
    state.counters["ratio"] = empty > 0 ? big / empty : 0;
}
BENCHMARK(BM_StoreIntoFolderOf5000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
