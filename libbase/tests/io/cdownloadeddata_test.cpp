#include "io/cdownloadeddata.h"

#include "support/filecalls.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

CByteArray bytesOf(const std::string& s)
{
    CByteArray result;
    result.append(s.data(), s.size());
    return result;
}

std::string str(const CByteArray& a)
{
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ZqTmp files directly in a folder.
std::vector<std::string> temporaryFilesIn(const std::string& folder)
{
    std::vector<std::string> result;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("ZqTmp", 0) == 0)
            result.push_back(entry.path().string());
    return result;
}

unsigned int modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A recognisable byte at every offset, so a shifted or lost piece shows.
unsigned char patternByte(uint64_t offset)
{
    return static_cast<unsigned char>((offset * 7) ^ (offset >> 16));
}

CByteArray patternPiece(uint64_t offset, size_t size)
{
    CByteArray piece;
    piece.setSize(size);
    auto* raw = static_cast<unsigned char*>(const_cast<void*>(piece.getData()));
    for (size_t i = 0; i < size; ++i)
        raw[i] = patternByte(offset + i);
    return piece;
}

// Fills a file-mode sink with `total` pattern bytes in pieces of `piece`.
void fillWithPattern(CDownloadedData& sink, uint64_t total, size_t piece)
{
    for (uint64_t at = 0; at < total; at += piece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, total - at));
        ASSERT_TRUE(sink.appendData(patternPiece(at, n))) << "at " << at;
    }
}

void expectPatternFile(const std::string& path, uint64_t total)
{
    ASSERT_EQ(fs::file_size(path), total);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    while (at < total) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<uint64_t>(in.gcount());
        ASSERT_GT(got, 0u);
        for (uint64_t i = 0; i < got; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), patternByte(at + i)) << "offset " << at + i;
        at += got;
    }
}

} // namespace

TEST(DownloadSink, NewSinksAreEmptyAndInvalid)
{
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        TempFolder tmp;
        CDownloadedData sink(CString(tmp.path()), inMemory);
        // Nothing is on disk before the first piece: a crash leaves nothing behind, and a
        // watcher of the folder sees no change.
        EXPECT_TRUE(temporaryFilesIn(tmp.path()).empty());
        EXPECT_FALSE(sink.isValid());
        EXPECT_EQ(sink.isInMemory(), inMemory);
        LogCapture log;
        EXPECT_TRUE(sink.isEmpty());
        EXPECT_EQ(sink.size(), 0u);
        EXPECT_EQ(sink.data().getSize(), 0u);
        EXPECT_EQ(log.contains("Cannot open the file"), !inMemory);

        // A sink kept in memory never makes a file, whatever it receives.
        ASSERT_TRUE(sink.appendData(bytesOf("abc")));
        EXPECT_EQ(temporaryFilesIn(tmp.path()).size(), inMemory ? 0u : 1u);
    }
}

TEST(DownloadSink, MemorySinkTakesTheReceivedBytesWithoutACopy)
{
    // A whole download arrives as one piece: the sink keeps that very buffer.
    const CByteArray whole = patternPiece(0, 1 << 20);
    CDownloadedData sink(CString(), true);
    ASSERT_TRUE(sink.appendData(whole));
    EXPECT_EQ(sink.data().getData(), whole.getData());
    EXPECT_EQ(sink.size(), whole.getSize());

    // Later pieces extend the sink's bytes, never the buffer the first piece came in.
    const CByteArray more = patternPiece(1 << 20, 4096);
    ASSERT_TRUE(sink.appendData(more));
    const CByteArray got = sink.data();
    ASSERT_EQ(got.getSize(), whole.getSize() + more.getSize());
    const auto* p = static_cast<const unsigned char*>(got.getData());
    for (uint64_t i = 0; i < got.getSize(); i += 997)
        ASSERT_EQ(p[i], patternByte(i)) << "offset " << i;
    EXPECT_EQ(whole.getSize(), size_t(1) << 20);
    EXPECT_TRUE(whole.contentsMatchesData(patternPiece(0, 1 << 20).getData(), 1 << 20));
}

TEST(DownloadSink, FileModeGathersPiecesInAPrivateTemporaryFile)
{
    TempFolder tmp;
    const std::string folder = tmp.file("deep/er/folder");
    const std::string destination = tmp.file("image.jpg");
    {
        CDownloadedData sink(CString(folder), false);
        ASSERT_TRUE(sink.appendData(bytesOf("abc")));
        EXPECT_TRUE(sink.isValid());
        EXPECT_TRUE(fs::is_directory(folder));
        const std::vector<std::string> temporary = temporaryFilesIn(folder);
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(modeOf(temporary[0]), 0600u);

        // Before finalizeFile the open file is read whole from the start.
        EXPECT_EQ(str(sink.data()), "abc");
        ASSERT_TRUE(sink.appendData(bytesOf("defg")));
        EXPECT_EQ(sink.size(), 7u);
        EXPECT_EQ(str(sink.data()), "abcdefg");

        sink.finalizeFile();
        EXPECT_EQ(sink.size(), 7u);
        EXPECT_EQ(str(sink.data()), "abcdefg");

        // The file is read-only now: a further piece fails and says so.
        LogCapture log;
        EXPECT_FALSE(sink.appendData(bytesOf("h")));
        EXPECT_TRUE(log.contains("CDownloadedData::appendData Error appending 1 bytes of data to file"));

        // Copies share the file.
        CDownloadedData copy = sink;
        EXPECT_EQ(copy.size(), 7u);
        EXPECT_EQ(&copy.file(), &sink.file());

        EXPECT_EQ(sink.saveToFile(CString(destination)), 0);
        EXPECT_TRUE(temporaryFilesIn(folder).empty());
        EXPECT_EQ(sink.data().getSize(), 0u); // closed after the move
        EXPECT_EQ(sink.size(), 7u);          // reopened at its new place
    }
    EXPECT_EQ(slurp(destination), "abcdefg");
}

TEST(DownloadSink, TemporaryFileGoesWithTheLastCopy)
{
    TempFolder tmp;
    auto sink = std::make_unique<CDownloadedData>(CString(tmp.path()), false);
    sink->appendData(bytesOf("xyz"));
    auto copy = std::make_unique<CDownloadedData>(*sink);
    sink.reset();
    EXPECT_EQ(temporaryFilesIn(tmp.path()).size(), 1u);
    copy.reset();
    EXPECT_TRUE(temporaryFilesIn(tmp.path()).empty());
}

TEST(DownloadSink, FailedSaveKeepsTheData)
{
    TempFolder tmp;
    const std::string inTheWay = tmp.makeFolder("in-the-way");
    CDownloadedData sink(CString(tmp.file("t")), false);
    ASSERT_TRUE(sink.appendData(bytesOf("precious")));
    sink.finalizeFile();

    LogCapture log;
    EXPECT_EQ(sink.saveToFile(CString(inTheWay)), -1);
    EXPECT_EQ(sink.saveToFile(CString(tmp.file("missing/x.jpg"))), -1);
    EXPECT_EQ(sink.saveToFile(CString()), -1);
    EXPECT_FALSE(log.lines().empty());
    ASSERT_EQ(temporaryFilesIn(tmp.file("t")).size(), 1u);
    EXPECT_EQ(slurp(temporaryFilesIn(tmp.file("t"))[0]), "precious");
    EXPECT_EQ(sink.size(), 8u);

    EXPECT_EQ(sink.saveToFile(CString(tmp.file("x.jpg"))), 0);
    EXPECT_EQ(slurp(tmp.file("x.jpg")), "precious");
}

TEST(DownloadSink, FolderThatCannotBeMade)
{
    TempFolder tmp;
    const std::string blocker = tmp.write("blocker", "x");
    CDownloadedData sink(CString(blocker + "/sub"), false);
    LogCapture log;
    EXPECT_FALSE(sink.appendData(bytesOf("abc")));
    EXPECT_TRUE(sink.isValid());
    EXPECT_TRUE(log.contains("tempDir.mkpath()"));
    EXPECT_TRUE(log.contains("m_file->isOpen()"));
    EXPECT_TRUE(log.contains("Error appending 3 bytes of data to file"));
    EXPECT_TRUE(sink.isEmpty());
    EXPECT_TRUE(log.contains("Cannot open the file"));
    EXPECT_EQ(sink.saveToFile(CString(tmp.file("out"))), -1);
    EXPECT_FALSE(fs::exists(tmp.file("out")));
}

TEST(DownloadSink, MemoryMode)
{
    TempFolder tmp;
    CDownloadedData sink(CString(tmp.path()), true);
    ASSERT_TRUE(sink.appendData(bytesOf("abc")));
    ASSERT_TRUE(sink.appendData(bytesOf("de")));
    sink.finalizeFile();
    EXPECT_EQ(sink.size(), 5u);
    EXPECT_FALSE(sink.isEmpty());
    EXPECT_EQ(str(sink.data()), "abcde");

    EXPECT_EQ(sink.saveToFile(CString(tmp.file("missing/a.jpg"))), -9);
    EXPECT_EQ(sink.saveToFile(CString(tmp.file("a.jpg"))), 0);
    EXPECT_EQ(slurp(tmp.file("a.jpg")), "abcde");

    LogCapture log;
    CFile& file = sink.file();
    EXPECT_TRUE(file.fileName().isEmpty());
    EXPECT_TRUE(log.contains("!m_bUsingMemory"));
}

TEST(DownloadSink, MemoryModeReportsAFullDevice)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    CDownloadedData sink(CString(), true);
    sink.appendData(bytesOf("data that cannot be written"));
    EXPECT_EQ(sink.saveToFile(CString("/dev/full")), -1);
}

// The unshare call that gives a private mount namespace: a plain one where this user may
// make it, else one inside a user namespace of its own (an ordinary user's way).
static std::string privateMountNamespace()
{
    if (std::system("unshare -m true >/dev/null 2>&1") == 0)
        return "unshare -m --propagation private";
    return "unshare -rm --propagation private";
}

// Saving from a temporary file on one file system to a destination on another: rename
// cannot do it, so the data is copied beside the destination and renamed there. The test
// mounts its own tmpfs file systems in a private mount namespace (by running itself again
// under unshare), and is skipped where that is not allowed.
TEST(DownloadSink, HundredMegabytesAcrossFileSystems)
{
    const char* bigTmpfs = std::getenv("QR_SINK_TMPFS");
    const char* smallTmpfs = std::getenv("QR_SINK_SMALL_TMPFS");
    const char* diskFolder = std::getenv("QR_SINK_DISK");
    if (!bigTmpfs || !smallTmpfs || !diskFolder) {
        TempFolder tmp;
        const std::string big = tmp.makeFolder("tmpfs");
        const std::string small = tmp.makeFolder("small");
        const std::string disk = tmp.makeFolder("disk");
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command =
            privateMountNamespace() + " sh -c '"
            "mount -t tmpfs -o size=160m tmpfs \"$1\" && mount -t tmpfs -o size=1m tmpfs \"$2\" || exit 77; "
            "QR_SINK_TMPFS=\"$1\" QR_SINK_SMALL_TMPFS=\"$2\" QR_SINK_DISK=\"$3\" exec \"$4\" "
            "--gtest_filter=DownloadSink.HundredMegabytesAcrossFileSystems' sh '" +
            big + "' '" + small + "' '" + disk + "' '" + self + "' >" + tmp.file("child.log") + " 2>&1";
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 77 || code == 127 || (code == 1 && slurp(tmp.file("child.log")).find("unshare:") == 0))
            GTEST_SKIP() << "cannot mount a private tmpfs here: " << slurp(tmp.file("child.log"));
        EXPECT_EQ(code, 0) << slurp(tmp.file("child.log"));
        EXPECT_NE(slurp(tmp.file("child.log")).find("[  PASSED  ] 1 test"), std::string::npos)
            << slurp(tmp.file("child.log"));
        return;
    }

    // In the private namespace.
    struct stat tmpfsStat {}, diskStat {};
    ASSERT_EQ(::stat(bigTmpfs, &tmpfsStat), 0);
    ASSERT_EQ(::stat(diskFolder, &diskStat), 0);
    ASSERT_NE(tmpfsStat.st_dev, diskStat.st_dev) << "the folders must lie on two file systems";

    const uint64_t total = 100ull * 1024 * 1024;
    const std::string destination = std::string(diskFolder) + "/IMG_0001.CR2";
    {
        CDownloadedData sink(CString(bigTmpfs), false);
        fillWithPattern(sink, total, 64 * 1024);
        sink.finalizeFile();
        ASSERT_EQ(sink.size(), total);
        ASSERT_EQ(sink.saveToFile(CString(destination)), 0);
        EXPECT_TRUE(temporaryFilesIn(bigTmpfs).empty());
        EXPECT_TRUE(temporaryFilesIn(diskFolder).empty());
        EXPECT_EQ(sink.size(), total);
    }
    // The sink is gone; the saved file stays, whole and private.
    expectPatternFile(destination, total);
    EXPECT_EQ(modeOf(destination), 0600u);

    // A destination file system too small for the copy: the save fails, nothing partial
    // is left there, and the temporary data is still whole where it was.
    const uint64_t tooBig = 3ull * 1024 * 1024;
    CDownloadedData sink(CString(diskFolder) + "/t", false);
    fillWithPattern(sink, tooBig, 64 * 1024);
    sink.finalizeFile();
    LogCapture log;
    EXPECT_EQ(sink.saveToFile(CString(smallTmpfs) + "/IMG_0002.CR2"), -1);
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(fs::exists(std::string(smallTmpfs) + "/IMG_0002.CR2"));
    EXPECT_TRUE(temporaryFilesIn(smallTmpfs).empty());
    const std::vector<std::string> kept = temporaryFilesIn(std::string(diskFolder) + "/t");
    ASSERT_EQ(kept.size(), 1u);
    expectPatternFile(kept[0], tooBig);
    EXPECT_EQ(sink.size(), tooBig);

    // The data can still be saved elsewhere.
    EXPECT_EQ(sink.saveToFile(CString(diskFolder) + "/IMG_0002.CR2"), 0);
    expectPatternFile(std::string(diskFolder) + "/IMG_0002.CR2", tooBig);
}

namespace {

// The names in `folder`, sorted; none when it is missing.
std::vector<std::string> entriesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A streamed sink writes each piece, as it comes, to one hidden file in its folder, made
// with the user's file mode; one descriptor, for reading and writing and closed on exec,
// holds it from the first piece on. Copies share it; the last copy removes it unless it was
// kept under a name of its own.
TEST(DownloadSink, StreamedPiecesGoToOneHiddenFileOfTheFolderAsTheyArrive)
{
    TempFolder tmp;
    const std::string folder = tmp.file("stack");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    {
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        EXPECT_TRUE(sink.isStreamed());
        EXPECT_FALSE(sink.isInMemory());
        EXPECT_EQ(sink.descriptor(), -1);
        EXPECT_FALSE(fs::exists(folder)) << "nothing on disk before the first piece";
        uint64_t total = 0;
        for (size_t piece : {size_t(4096), size_t(1) << 20, size_t(17)}) {
            ASSERT_TRUE(sink.appendData(patternPiece(total, piece)));
            total += piece;
            // A piece is written while the next arrives; reading the sink waits for it.
            EXPECT_EQ(sink.size(), total);
            const std::vector<std::string> entries = entriesIn(folder);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0][0], '.') << "a hidden name";
            EXPECT_EQ(fs::file_size(folder + "/" + entries[0]), total) << "written as it arrived";
        }
        sink.finalizeFile();
        const std::string path = sink.fileName().toStdString();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
        expectPatternFile(path, total);
        EXPECT_EQ(modeOf(path), 0666u & ~mask);
        EXPECT_EQ(sink.size(), total);

        const int fd = sink.descriptor();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)), fs::path(path));
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        const CByteArray got = sink.data();
        ASSERT_EQ(got.getSize(), total);
        const auto* p = static_cast<const unsigned char*>(got.getData());
        for (uint64_t i = 0; i < total; i += 991)
            ASSERT_EQ(p[i], patternByte(i)) << "offset " << i;
        EXPECT_EQ(filecalls::descriptorsOn(path), 1) << "written, read and finished through one descriptor";

        CDownloadedData copy = sink;
        EXPECT_EQ(copy.descriptor(), fd);
        EXPECT_EQ(filecalls::descriptorsOn(path), 1);
    }
    EXPECT_TRUE(entriesIn(folder).empty()) << "the last copy removes the file";

    const std::string stored = folder + "/img.jpg";
    {
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        ASSERT_TRUE(sink.appendData(bytesOf("abc")));
        ASSERT_EQ(::rename(sink.fileName().data(), stored.c_str()), 0);
        sink.keepFileAs(CString(stored));
        EXPECT_EQ(sink.fileName().toStdString(), stored);
    }
    EXPECT_EQ(entriesIn(folder), std::vector<std::string>{"img.jpg"});
    EXPECT_EQ(slurp(stored), "abc");
}

// When the folder cannot take the file, or a piece cannot be written (a full disk, a failing
// one), the sink holds every byte in memory from then on, says why, and leaves no file.
TEST(DownloadSink, StreamedSinkThatCannotWriteHoldsTheBytesInMemory)
{
    struct Case
    {
        const char* name;
        bool folderIsAFile;
        int failingWrite;
        int failingWriteback;
        int cause;
    };
    const Case cases[] = {
        {"the file cannot be created", true, 0, 0, ENOTDIR},
        {"the first piece fails", false, 1, 0, ENOSPC},
        {"a later piece fails", false, 3, 0, EIO},
        {"the disk fails a written piece", false, 0, 2, EIO},
        {"the disk has no room for a written piece", false, 0, 1, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string folder = c.folderIsAFile ? tmp.write("stack", "x") : tmp.makeFolder("stack");
        filecalls::failWriteNumber(c.failingWrite, c.cause);
        CDownloadedData::setWriteFunctionForTesting(c.failingWrite > 0 ? &filecalls::failingWrite : nullptr);
        filecalls::recordSyncRanges(c.failingWriteback, c.cause);
        CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        LogCapture log;
        for (uint64_t at = 0; at < 4000; at += 1000)
            ASSERT_TRUE(sink.appendData(patternPiece(at, 1000))) << "at " << at;
        CDownloadedData::setWriteFunctionForTesting(nullptr);
        CDownloadedData::setSyncRangeFunctionForTesting(nullptr);

        EXPECT_TRUE(sink.isInMemory());
        EXPECT_FALSE(sink.isStreamed());
        EXPECT_EQ(sink.streamFailure(), c.cause);
        EXPECT_EQ(sink.size(), 4000u);
        EXPECT_TRUE(sink.data().contentsMatchesData(patternPiece(0, 4000).getData(), 4000));
        if (!c.folderIsAFile) {
            EXPECT_TRUE(entriesIn(folder).empty());
        }
        EXPECT_FALSE(log.lines().empty());
    }
}

// Each piece's writeback starts as soon as it is written, so the flush after the last piece
// has only the tail left; the writeback more than a window behind the newest byte is waited
// for, so a long download holds a bounded amount of unwritten file in memory. Nothing of it
// changes the bytes.
TEST(DownloadSink, StreamedPiecesAreWrittenBackAsTheyArrive)
{
    TempFolder tmp;
    const uint64_t window = CDownloadedData::kWritebackWindow;
    const size_t piece = size_t(2) << 20;
    const uint64_t total = 2 * window + piece / 2;
    // Recorded only: what the calls are is the point here, not how long a loaded disk takes.
    filecalls::recordSyncRanges(0, 0, false);
    CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
    {
        // Each piece filled with its own number: a lost or shifted piece shows.
        std::string expected;
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        for (uint64_t at = 0; at < total; at += piece) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, total - at));
            const std::string bytes(n, static_cast<char>('a' + at / piece));
            expected += bytes;
            ASSERT_TRUE(sink.appendData(bytesOf(bytes))) << "at " << at;
            const uint64_t received = at + n;
            ASSERT_EQ(sink.size(), received) << "the piece written";
            // What was handed over, and what was waited for, after this piece.
            uint64_t started = 0;
            uint64_t waited = 0;
            for (const filecalls::SyncRangeCall& call : filecalls::syncRangesState().calls) {
                const auto end = static_cast<uint64_t>(call.offset + call.size);
                if (call.flags == SYNC_FILE_RANGE_WRITE) {
                    EXPECT_EQ(static_cast<uint64_t>(call.offset), started) << "in order, without gaps";
                    started = end;
                } else {
                    EXPECT_NE(call.flags & SYNC_FILE_RANGE_WAIT_AFTER, 0u);
                    EXPECT_EQ(static_cast<uint64_t>(call.offset), waited);
                    waited = end;
                }
            }
            EXPECT_EQ(started, received) << "every written byte is handed to the writeback";
            EXPECT_EQ(waited, received > window ? received - window : 0) << "received " << received;
        }
        CDownloadedData::setSyncRangeFunctionForTesting(nullptr);
        EXPECT_TRUE(sink.isStreamed());
        EXPECT_EQ(sink.streamFailure(), 0);
        const CByteArray stored = sink.data();
        ASSERT_EQ(stored.getSize(), expected.size());
        EXPECT_TRUE(stored.contentsMatchesData(expected.data(), expected.size()));
    }

    // A file system that cannot start writeback (EINVAL, ENOSYS) is asked once: the bytes
    // stay in the file, for the final flush to write.
    for (const int refusal : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(std::strerror(refusal));
        filecalls::recordSyncRanges(1, refusal);
        CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        for (uint64_t at = 0; at < 4000; at += 1000)
            ASSERT_TRUE(sink.appendData(patternPiece(at, 1000))) << "at " << at;
        CDownloadedData::setSyncRangeFunctionForTesting(nullptr);
        EXPECT_EQ(filecalls::syncRangesState().calls.size(), 1u);
        EXPECT_TRUE(sink.isStreamed());
        EXPECT_EQ(sink.streamFailure(), 0);
        expectPatternFile(sink.fileName().toStdString(), 4000);
    }
}

// A streamed file is also synced, on another thread, each time another window was written; a
// file shorter than a window is not. A failed sync is remembered: the system reports a
// write-back error to one sync only, so the final sync would pass with the bytes lost.
TEST(DownloadSink, LongStreamedFileIsSyncedAsItGrowsAndItsFailedSyncIsRemembered)
{
    const uint64_t window = CDownloadedData::kDataSyncWindow;
    const size_t piece = size_t(1) << 20;
    struct Case
    {
        const char* name;
        uint64_t total;
        int failure;
        int syncs;
    };
    const Case cases[] = {
        {"shorter than a window", window - piece, 0, 0},
        {"longer", window + piece, 0, 1},
        {"longer, and its sync fails", window + piece, EIO, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        filecalls::recordSyncRanges(0, 0, false);
        CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
        filecalls::recordDataSyncs(c.failure);
        CDownloadedData::setDataSyncFunctionForTesting(&filecalls::heldDataSync);
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        fillWithPattern(sink, c.total, piece);
        sink.finalizeFile();
        const CDownloadedData copy = sink;
        EXPECT_EQ(copy.awaitDataSync(), c.failure);
        EXPECT_EQ(sink.awaitDataSync(), c.failure) << "asked again";
        CDownloadedData::setSyncRangeFunctionForTesting(nullptr);
        CDownloadedData::setDataSyncFunctionForTesting(nullptr);
        EXPECT_EQ(filecalls::dataSyncCalls(), c.syncs);
        EXPECT_TRUE(sink.isStreamed());
        EXPECT_EQ(sink.streamFailure(), 0);
        expectPatternFile(sink.fileName().toStdString(), c.total);
    }
}

// The pieces never wait for the background sync, and while one runs the next is not handed:
// at most one per file. A sink that goes while its sync runs leaves the file open to the
// sync; it is closed and removed once the sync ended.
TEST(DownloadSink, StreamedSinkGoneWhileItsSyncRuns)
{
    TempFolder tmp;
    const uint64_t window = CDownloadedData::kDataSyncWindow;
    const size_t piece = size_t(2) << 20;
    filecalls::recordSyncRanges(0, 0, false);
    CDownloadedData::setSyncRangeFunctionForTesting(&filecalls::recordingSyncRange);
    filecalls::recordDataSyncs(0, true);
    CDownloadedData::setDataSyncFunctionForTesting(&filecalls::heldDataSync);
    std::string path;
    {
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        // Far enough for a second sync to be due while the first is held.
        fillWithPattern(sink, 2 * window + piece, piece);
        filecalls::awaitHeldDataSync();
        path = sink.fileName().toStdString();
        EXPECT_EQ(filecalls::dataSyncCalls(), 1);
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(filecalls::descriptorsOn(path), 1) << "the descriptor under the sync was closed";
    filecalls::releaseDataSyncs();

    // The syncs run one after another on one thread: once the next file's sync ended, the
    // first one's did.
    {
        CDownloadedData next(CString(tmp.path()), CDownloadedData::Streamed{});
        fillWithPattern(next, window + piece, piece);
        EXPECT_EQ(next.awaitDataSync(), 0);
    }
    CDownloadedData::setSyncRangeFunctionForTesting(nullptr);
    CDownloadedData::setDataSyncFunctionForTesting(nullptr);
    EXPECT_EQ(filecalls::dataSyncCalls(), 2);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(filecalls::descriptorsOn(path), 0);
}

// A piece is written on a thread of its own while the next arrives: the append returns with
// its write still under way, and reading the sink waits for it. A write that fails there is
// found by the next piece, by the last piece's finalizeFile or by any reading of the sink,
// and moves every byte into memory, in order, as a failed append does.
TEST(DownloadSink, StreamedPieceIsWrittenWhileTheNextArrives)
{
    {
        TempFolder tmp;
        filecalls::holdWrites();
        CDownloadedData::setWriteFunctionForTesting(&filecalls::heldWrite);
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        ASSERT_TRUE(sink.appendData(patternPiece(0, 1000)));
        EXPECT_EQ(filecalls::awaitHeldWrites(1), 0) << "the append returned while its write was held";
        std::thread releaser([] { filecalls::releaseWrites(); });
        EXPECT_EQ(sink.size(), 1000u);
        releaser.join();
        CDownloadedData::setWriteFunctionForTesting(nullptr);
        EXPECT_TRUE(sink.finalizeFile());
        expectPatternFile(sink.fileName().toStdString(), 1000);
    }

    enum Finder { NextPiece, Finalize, Reading, EachOfTwoCopies };
    struct Case
    {
        const char* name;
        int failingWrite;
        Finder finder;
    };
    const Case cases[] = {
        {"found by the next piece", 2, NextPiece},
        {"the last piece, found by finalizeFile", 3, Finalize},
        {"the last piece, found by a reading", 3, Reading},
        {"the last piece, found by each of two copies", 3, EachOfTwoCopies},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        filecalls::failWriteNumber(c.failingWrite, ENOSPC);
        CDownloadedData::setWriteFunctionForTesting(&filecalls::failingWrite);
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        LogCapture log;
        for (uint64_t at = 0; at < 3000; at += 1000)
            ASSERT_TRUE(sink.appendData(patternPiece(at, 1000))) << "at " << at;
        switch (c.finder) {
        case NextPiece: break;
        case Finalize: EXPECT_TRUE(sink.finalizeFile()); break;
        case Reading: EXPECT_EQ(sink.size(), 3000u); break;
        case EachOfTwoCopies: {
            const CDownloadedData other = sink;
            EXPECT_TRUE(other.data().contentsMatchesData(patternPiece(0, 3000).getData(), 3000));
            break;
        }
        }
        CDownloadedData::setWriteFunctionForTesting(nullptr);
        EXPECT_TRUE(sink.isInMemory());
        EXPECT_EQ(sink.streamFailure(), ENOSPC);
        EXPECT_TRUE(sink.finalizeFile());
        EXPECT_TRUE(sink.data().contentsMatchesData(patternPiece(0, 3000).getData(), 3000));
        EXPECT_TRUE(entriesIn(tmp.path()).empty()) << "the hidden file went";
        EXPECT_TRUE(log.contains("Error appending 1000 bytes of data to file"));
    }
}

// The writer thread and the thread that appends to the sink and reads it meet on every
// piece: pieces of many sizes land in order, a copy read on another thread sees the whole
// file, and a sink dropped while its last piece is still being written takes nothing down
// and leaves nothing behind.
TEST(DownloadSink, StreamedPiecesAndTheWriterThreadRace)
{
    TempFolder tmp;
    const size_t pieces[] = {size_t(1) << 16, 4096, size_t(1) << 20, 17, size_t(1) << 16, 1};
    for (int round = 0; round < 20; ++round) {
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        uint64_t total = 0;
        for (const size_t piece : pieces) {
            ASSERT_TRUE(sink.appendData(patternPiece(total, piece)));
            total += piece;
        }
        if (round % 2 == 0)
            continue;
        ASSERT_TRUE(sink.finalizeFile());
        const CDownloadedData copy = sink;
        uint64_t seen = 0;
        std::thread reader([&copy, &seen] { seen = copy.data().getSize(); });
        EXPECT_EQ(sink.size(), total);
        reader.join();
        EXPECT_EQ(seen, total);
        expectPatternFile(sink.fileName().toStdString(), total);
    }
    // The writer lets a download's file go before it tells that the piece is done, and it
    // is done with every earlier piece before it writes the next: once the last download
    // waited for its piece and went, no hidden file is left.
    {
        CDownloadedData last(CString(tmp.path()), CDownloadedData::Streamed{});
        ASSERT_TRUE(last.appendData(patternPiece(0, 17)));
        EXPECT_EQ(last.size(), 17u);
    }
    EXPECT_TRUE(entriesIn(tmp.path()).empty());
}

// A program killed mid-download leaves at most the hidden file: never a part of a picture
// under a name the user sees.
TEST(DownloadSink, StreamKilledMidwayLeavesOnlyAHiddenFile)
{
    TempFolder tmp;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CDownloadedData sink(CString(tmp.path()), CDownloadedData::Streamed{});
        sink.appendData(patternPiece(0, 1 << 16));
        (void)sink.size(); // the piece written
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = entriesIn(tmp.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0][0], '.');
    EXPECT_EQ(fs::file_size(tmp.file(left[0])), uint64_t(1) << 16);
}

// What a cleanup of a stack folder removes: only the hidden files of downloads that were
// killed, never one a download holds, a link, another kind of file or another name.
TEST(DownloadSink, CleanupRemovesOnlyHiddenFilesNobodyHolds)
{
    const std::string digits = "0123456789abcdef";
    enum Kind { Plain, Locked, Link, Folder, Fifo, OtherOwner };
    struct Case
    {
        const char* name;
        std::string entry;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"left by a killed download", ".qrdownload-" + digits, Plain, true},
        {"held by a download", ".qrdownload-" + digits, Locked, false},
        {"a link under the name", ".qrdownload-" + digits, Link, false},
        {"a folder under the name", ".qrdownload-" + digits, Folder, false},
        {"a pipe under the name", ".qrdownload-" + digits, Fifo, false},
        {"another user's", ".qrdownload-" + digits, OtherOwner, false},
        {"fifteen digits", ".qrdownload-" + digits.substr(1), Plain, false},
        {"seventeen digits", ".qrdownload-" + digits + "0", Plain, false},
        {"capital digits", ".qrdownload-0123456789ABCDEF", Plain, false},
        {"the saver's staging name", ".qrsave-" + digits, Plain, false},
        {"a picture", "IMG_0001.JPG", Plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == OtherOwner && ::geteuid() != 0) {
            std::cout << "not root: another user's file cannot be made" << std::endl;
            continue;
        }
        TempFolder tmp;
        const std::string victim = tmp.write("victim", "keep");
        const std::string folder = tmp.makeFolder("stack");
        const std::string path = folder + "/" + c.entry;
        int holder = -1;
        switch (c.kind) {
        case Link:
            ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
            break;
        case Folder:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        default:
            std::ofstream(path) << "part";
            if (c.kind == OtherOwner) {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
            if (c.kind == Locked) {
                // Another open of the file, as another process's download has it.
                holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(holder, 0);
                ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
            }
        }

        EXPECT_EQ(CDownloadedData::removeLeftFiles(CString(folder)), c.removed ? 1 : 0);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed);
        EXPECT_EQ(slurp(victim), "keep");
        if (holder >= 0)
            ::close(holder);
    }
}

// A download killed mid-way leaves its hidden file; the next streamed download into the
// folder removes it, while the file of a download still running in another process stays,
// and that download still ends with its picture.
TEST(DownloadSink, NextDownloadRemovesWhatAKilledOneLeftButNotALiveOnesFile)
{
    TempFolder tmp;
    const std::string folder = tmp.makeFolder("stack");

    // The live download says it has its file, then waits until told to store it.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        const bool appended = sink.appendData(bytesOf("live"));
        const char got = appended && sink.isStreamed() ? 'y' : 'n';
        if (::write(ready[1], &got, 1) != 1)
            ::_exit(2);
        char told = 0;
        if (::read(go[0], &told, 1) != 1)
            ::_exit(3);
        const std::string stored = folder + "/live.jpg";
        ::_exit(::rename(sink.fileName().data(), stored.c_str()) == 0 ? 0 : 4);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 'y');
    const std::vector<std::string> liveFile = entriesIn(folder);
    ASSERT_EQ(liveFile.size(), 1u);

    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        sink.appendData(patternPiece(0, 1 << 16));
        (void)sink.size(); // the piece written
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(entriesIn(folder).size(), 2u) << "the killed download left its file, the live one's stayed";

    {
        CDownloadedData sink(CString(folder), CDownloadedData::Streamed{});
        ASSERT_TRUE(sink.appendData(bytesOf("next")));
        std::vector<std::string> expected{liveFile[0], fs::path(sink.fileName().toStdString()).filename().string()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entriesIn(folder), expected) << "the killed download's file went, the live one's stayed";
    }

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(folder + "/live.jpg"), "live");
}
