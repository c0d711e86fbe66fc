// Cost of gathering a downloaded file through the sink: 100 MB arriving in 64 KiB pieces
// into a temporary file, then saved under its final name, against a plain write() loop of
// the same pieces into a file created and renamed the same way. Both run in every
// iteration, alternating which goes first, and the "ratio" counter is sink time over
// plain time (it should stay under 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/cdownloadeddata.h"

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kTotal = 100 * 1024 * 1024;
using Clock = std::chrono::steady_clock;

std::string benchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sinkbench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

std::vector<CByteArray> makePieces()
{
    std::vector<CByteArray> pieces;
    for (size_t at = 0; at < kTotal; at += kPiece) {
        CByteArray piece;
        piece.setSize(kPiece);
        auto* raw = static_cast<unsigned char*>(const_cast<void*>(piece.getData()));
        for (size_t i = 0; i < kPiece; ++i)
            raw[i] = static_cast<unsigned char>((at + i) * 31);
        pieces.push_back(piece);
    }
    return pieces;
}

double runSink(const std::string& folder, const std::vector<CByteArray>& pieces)
{
    const std::string destination = folder + "/sink.bin";
    const auto start = Clock::now();
    {
        CDownloadedData sink(CString(folder.c_str()), false);
        for (const CByteArray& piece : pieces)
            if (!sink.appendData(piece))
                std::abort();
        sink.finalizeFile();
        if (sink.saveToFile(CString(destination.c_str())) != 0)
            std::abort();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(destination.c_str());
    return seconds;
}

double runPlain(const std::string& folder, const std::vector<CByteArray>& pieces)
{
    const std::string temporary = folder + "/plain.tmp";
    const std::string destination = folder + "/plain.bin";
    const auto start = Clock::now();
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (const CByteArray& piece : pieces) {
        const auto* data = static_cast<const char*>(piece.getData());
        size_t done = 0;
        while (done < piece.getSize()) {
            const ssize_t n = ::write(fd, data + done, piece.getSize() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        std::abort();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(destination.c_str());
    return seconds;
}

void BM_DownloadSinkVsWriteLoop(benchmark::State& state)
{
    const std::string folder = benchFolder();
    const std::vector<CByteArray> pieces = makePieces();
    // The first 100 MB written in a process pays for fresh page-cache pages; warm both up
    // so that neither side carries that cost.
    runSink(folder, pieces);
    runPlain(folder, pieces);
    double sinkTotal = 0;
    double plainTotal = 0;
    bool sinkFirst = true;
    for (auto _ : state) {
        double sink = 0;
        double plain = 0;
        if (sinkFirst) {
            sink = runSink(folder, pieces);
            plain = runPlain(folder, pieces);
        } else {
            plain = runPlain(folder, pieces);
            sink = runSink(folder, pieces);
        }
        sinkFirst = !sinkFirst;
        sinkTotal += sink;
        plainTotal += plain;
        state.SetIterationTime(sink);
    }
    ::rmdir(folder.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
    state.counters["sink_ms"] = benchmark::Counter(1000.0 * sinkTotal / double(state.iterations()));
    state.counters["write_loop_ms"] = benchmark::Counter(1000.0 * plainTotal / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(plainTotal > 0 ? sinkTotal / plainTotal : 0);
}
BENCHMARK(BM_DownloadSinkVsWriteLoop)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
