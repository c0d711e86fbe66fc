// Cost of storing downloaded files through the image saver.
// - A 25 MB download kept in a temporary file beside the stack folder: the store must stay
//   one rename besides flushing the file and its folder to the disk; "ratio" is the store's
//   time over a bare fsync of the file, rename() and fsync of the folder.
// - The same 25 MB kept in memory: "ratio" is the store's time over a plain
//   open/write/fsync/close of the same bytes and an fsync of the folder (it should stay
//   under 1.2).
// - What the flushes cost: the same stores of 25 MB and of 4 KB with the flushes and with
//   them switched off; "ratio" is the time with over the time without. A file is safely on
//   the disk only after them, so this is the price of never losing the only copy when the
//   camera deletes its own.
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
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "benchfolder.h"
#include "core/capplication.h"
#include "saverhost.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBig = 25 * 1024 * 1024;

using benchfiles::benchFolder;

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

void flush(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0)
        std::abort();
}

void writeFile(const std::string& path, const CByteArray& bytes, bool durable = false)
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
    if ((durable && ::fsync(fd) != 0) || ::close(fd) != 0)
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
                if (CImageSaver::saveImageInFolder(image, CString(folder), CString(name), CString("cr2")).code != 0)
                    std::abort();
                saver += seconds(start);
            } else {
                flush(plain);
                if (::rename(plain.c_str(), (folder + "/plain_" + std::to_string(n) + ".cr2").c_str()) != 0)
                    std::abort();
                flush(folder);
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
                if (CImageSaver::saveImageInFolder(image, CString(folder), CString(name), CString("jpg")).code != 0)
                    std::abort();
                saver += seconds(start);
            } else {
                writeFile(other, bytes, true);
                flush(folder);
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

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int noFlush(int)
{
    return 0;
}

// Stores of `size` bytes kept in memory, with and without the flushes, in turns.
void flushCost(benchmark::State& state, size_t size)
{
    application();
    const std::string folder = benchFolder("saverbench-flush");
    ImageData image;
    image.data = CDownloadedData(CString(), true);
    image.data.appendData(pattern(size));
    double flushed = 0;
    double unflushed = 0;
    int n = 0;
    for (auto _ : state) {
        ++n;
        for (int round = 0; round < 2; ++round) {
            const bool withFlush = (round == 0) == (n % 2 == 0);
            const std::string name = (withFlush ? "flushed_" : "unflushed_") + std::to_string(n);
            CImageSaver::setSyncFunctionForTesting(withFlush ? nullptr : &noFlush);
            const auto start = Clock::now();
            if (CImageSaver::saveImageInFolder(image, CString(folder), CString(name), CString("jpg")).code != 0)
                std::abort();
            (withFlush ? flushed : unflushed) += seconds(start);
        }
        CImageSaver::setSyncFunctionForTesting(nullptr);
        state.PauseTiming();
        // Both stored the same bytes.
        const std::string a = folder + "/flushed_" + std::to_string(n) + ".jpg";
        const std::string b = folder + "/unflushed_" + std::to_string(n) + ".jpg";
        if (readAll(a) != readAll(b) || readAll(a).size() != size)
            std::abort();
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        state.ResumeTiming();
    }
    state.counters["ratio"] = unflushed > 0 ? flushed / unflushed : 0;
    std::filesystem::remove_all(folder);
}

void BM_FlushCost25MB(benchmark::State& state)
{
    flushCost(state, kBig);
}
BENCHMARK(BM_FlushCost25MB)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FlushCost4KB(benchmark::State& state)
{
    flushCost(state, 4096);
}
BENCHMARK(BM_FlushCost4KB)->Unit(benchmark::kMicrosecond)->Iterations(50);

// One small store per iteration through the whole road: store signal, name, save.
double storeSeries(const std::string& folder, benchmark::State& state, int count)
{
    auto host = std::make_shared<BenchSaverHost>();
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
    // The files are written on the saver's thread: the series ends with their answers.
    if (!saver.waitForSaves(std::chrono::minutes(5)))
        state.SkipWithError("the saves did not finish");
    saver.processAnswers();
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
