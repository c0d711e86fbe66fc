#include "io/cdownloadeddata.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "io/cdir.h"
#include "io/cfilesystemengine.h"
#include "io/exclusivefile.h"
#include "thread/cworkerthread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSource = "src/io/cdownloadeddata";

// CFile moves at most INT_MAX bytes a call.
constexpr size_t kLargestCall = size_t(1) << 30;

// Writes a streamed file's pieces; ::write unless a test put another writer in.
std::atomic<CDownloadedData::WriteFunction> g_write{nullptr};
// Starts and waits for a streamed file's writeback; ::sync_file_range unless a test put
// another call in.
std::atomic<CDownloadedData::SyncRangeFunction> g_syncRange{nullptr};

// Syncs a streamed file's data in the background; ::fdatasync unless a test put another call
// in.
std::atomic<CDownloadedData::DataSyncFunction> g_dataSync{nullptr};

// One background thread that all streamed files share, made with its first use. When the
// program ends it finishes the job under way and is joined. A process forked after it was
// made has no such thread: there it is null, since a job handed to it would never run.
class SharedThread
{
public:
    explicit SharedThread(const char* name) : m_thread(1, name) {}
    CWorkerThreadPool* inThisProcess() { return ::getpid() == m_madeIn ? &m_thread : nullptr; }

private:
    const pid_t m_madeIn = ::getpid();
    CWorkerThreadPool m_thread;
};

// Runs the background data syncs of all streamed files, one after another.
CWorkerThreadPool* dataSyncThread()
{
    static SharedThread thread("data sync");
    return thread.inThisProcess();
}

// Writes the pieces of all streamed files, one piece at a time, while the next arrives.
CWorkerThreadPool* writerThread()
{
    static SharedThread thread("download writer");
    return thread.inThisProcess();
}

int syncRange(int fd, uint64_t offset, uint64_t size, unsigned int flags)
{
    const CDownloadedData::SyncRangeFunction call = g_syncRange.load();
    const auto from = static_cast<off_t>(offset);
    const auto length = static_cast<off_t>(size);
    return call ? call(fd, from, length, flags) : ::sync_file_range(fd, from, length, flags);
}

// Writes all of `size` bytes through `writer`, going on after a short write or an
// interruption; false (errno set) when a write failed.
bool writeFully(int fd, const char* data, size_t size)
{
    const CDownloadedData::WriteFunction writer = g_write.load();
    while (size > 0) {
        const ssize_t written = writer ? writer(fd, data, size) : ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads `size` bytes at `offset`; false when fewer could be read.
bool readFully(int fd, char* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

// The hidden files streamed downloads are written to: this prefix and 16 hex digits.
const char* const kHiddenPrefix = ".qrdownload-";
constexpr size_t kHiddenDigits = 16;

bool isHiddenDownloadName(const char* name)
{
    const size_t prefix = std::strlen(kHiddenPrefix);
    if (std::strncmp(name, kHiddenPrefix, prefix) != 0 || std::strlen(name) != prefix + kHiddenDigits)
        return false;
    return std::all_of(name + prefix, name + prefix + kHiddenDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Creates a fresh hidden file in `folder`, exclusively, for reading and writing, with the
// user's file mode (the stored picture keeps it); -1 with errno set when it cannot. The
// file is locked (flock) for as long as its descriptor is open: a cleanup, of this program
// or of another copy downloading into the same folder, removes only files nobody holds.
int createHiddenFile(const std::string& folder, std::string& path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const exclusivefile::Created created =
            exclusivefile::create(AT_FDCWD, folder + "/" + kHiddenPrefix, std::string(), O_RDWR, 0666);
        if (created.fd < 0) {
            errno = created.error;
            return -1;
        }
        // A cleanup may have found the name between its creation and the lock: one that
        // holds the file now, or removed it already, gets it, and another name is made.
        struct stat st {};
        const bool locked = ::flock(created.fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && ::fstat(created.fd, &st) == 0 && st.st_nlink > 0) {
            // A file system without locks keeps the file unlocked; a cleanup cannot lock
            // it either, so it stays.
            path = created.name;
            return created.fd;
        }
        ::close(created.fd);
    }
    errno = EAGAIN;
    return -1;
}

// The folders whose left hidden files this process has removed already.
std::mutex g_cleanedMutex;
std::set<std::string> g_cleanedFolders;

size_t writeAll(CFile& file, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const size_t piece = std::min(size - done, kLargestCall);
        const int written = file.write(bytes + done, static_cast<int>(piece));
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
        if (static_cast<size_t>(written) != piece)
            break;
    }
    return done;
}

CString systemError(int code)
{
    return CString(std::strerror(code), -1);
}

// Makes sure what was written to `path` has reached the disk before the original goes.
bool syncFile(const CString& path)
{
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The sink's temporary file exists on disk only from the first piece on: a sink kept in
// memory, or one that never receives data, leaves nothing behind (not even after a crash)
// and wakes no watcher of its folder. It writes every piece straight through: each piece
// is flushed anyway, so a stream buffer would only add a copy and a second system call.
class CSinkTemporaryFile : public CTemporaryFile
{
public:
    CSinkTemporaryFile() : CTemporaryFile(NoFileYet{}) {}

    bool open(unsigned int mode) override
    {
        if (!CTemporaryFile::open(mode))
            return false;
        std::setvbuf(m_stream, nullptr, _IONBF, 0);
        return true;
    }
};

} // namespace

// The hidden file of a streamed download. Its descriptor and size are set while the pieces
// arrive, before any copy reaches another thread; its name changes when it is stored.
struct CDownloadedData::StreamedFile
{
    StreamedFile() = default;
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;
    ~StreamedFile()
    {
        removeName();
        if (fd >= 0) {
            // A stored picture leaves the page cache once nothing reads it any more, so the
            // next download is written into the pages it frees (measured: a part written
            // into pages the system had long held free took over four times as long), and
            // a session of big pictures does not push the rest of the machine's cache out.
            // Only advice: pages not yet on the disk are never dropped, and a failure keeps
            // them all.
            if (kept)
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

    // One data sync handed to the background thread. It holds the file, so the descriptor
    // stays open while it syncs however the download ends meanwhile (stored, kept, its sinks
    // gone); the sync ends when the job goes, also when the thread drops it unrun because
    // the program ends.
    struct DataSyncJob
    {
        explicit DataSyncJob(std::shared_ptr<StreamedFile> synced) : file(std::move(synced)) {}
        DataSyncJob(const DataSyncJob&) = delete;
        DataSyncJob& operator=(const DataSyncJob&) = delete;
        ~DataSyncJob() { file->endDataSync(failure); }

        void run()
        {
            const CDownloadedData::DataSyncFunction call = g_dataSync.load();
            if ((call ? call(file->fd) : ::fdatasync(file->fd)) != 0)
                failure = errno;
        }

        std::shared_ptr<StreamedFile> file;
        int failure = 0;
    };

    // The hidden name goes unless the file was kept. The descriptor still holds the file's
    // lock, so the name can only be this file's.
    void removeName()
    {
        if (kept || path.empty())
            return;
        ::unlink(path.c_str());
        path.clear();
    }

    // What became of the piece the writer thread was handed.
    void recordWrite(int failure, bool inFile)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (writeFailure == 0)
            writeFailure = failure;
        if (inFile)
            writing = CByteArray();
    }

    void endDataSync(int failure)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (dataSyncFailure == 0)
            dataSyncFailure = failure;
        dataSync = DataSync::Idle;
        dataSyncEnded.notify_all();
    }

    int fd = -1;
    uint64_t size = 0;
    // The bytes before this offset were written back to the disk, waited for.
    uint64_t writtenBack = 0;
    // The file system starts writeback on request; when it cannot, the final flush does all.
    bool writeback = true;
    // The size the file had when the last background data sync was handed.
    uint64_t dataSyncedFrom = 0;
    std::mutex mutex;
    std::string path;
    bool kept = false;
    // Under `mutex`: whether a background data sync of the file is under way, and the
    // system's reason why one failed (0 while none did).
    enum class DataSync { Idle, Underway };
    DataSync dataSync = DataSync::Idle;
    int dataSyncFailure = 0;
    std::condition_variable dataSyncEnded;
    // Whether a piece is being written on the writer thread. It lives apart from the file,
    // so the writer lets the file go before it tells that the piece is done: a sink that
    // waited for its last piece and then went with its copies finds its hidden file gone.
    struct WriteGate
    {
        void begin()
        {
            std::lock_guard<std::mutex> lock(mutex);
            write = Write::Underway;
        }
        void end()
        {
            std::lock_guard<std::mutex> lock(mutex);
            write = Write::Idle;
            ended.notify_all();
        }
        void await()
        {
            std::unique_lock<std::mutex> lock(mutex);
            ended.wait(lock, [this] { return write == Write::Idle; });
        }

        enum class Write { Idle, Underway };
        std::mutex mutex;
        std::condition_variable ended;
        Write write = Write::Idle;
    };
    const std::shared_ptr<WriteGate> writeGate = std::make_shared<WriteGate>();
    // Under `mutex`: the piece while it is not in the file, and the system's reason why a
    // piece or its writeback failed (0 while none did). While a piece is under way only the
    // writer thread touches `size`, `writtenBack`, `writeback`, `dataSyncedFrom` and
    // `writing`.
    CByteArray writing;
    int writeFailure = 0;
};

// One piece handed to the writer thread, held in the file's `writing`. It holds the file as
// a data sync does; a piece the thread drops unrun, because the program ends, counts as not
// written.
struct CDownloadedData::WriteJob
{
    explicit WriteJob(std::shared_ptr<StreamedFile> written) : file(std::move(written)) {}
    WriteJob(const WriteJob&) = delete;
    WriteJob& operator=(const WriteJob&) = delete;
    ~WriteJob()
    {
        file->recordWrite(ran ? failure : ECANCELED, inFile);
        const std::shared_ptr<StreamedFile::WriteGate> gate = file->writeGate;
        file.reset();
        gate->end();
    }

    std::shared_ptr<StreamedFile> file;
    bool ran = false;
    // The piece reached the file (its writeback may still have failed).
    bool inFile = false;
    int failure = 0;
};

CDownloadedData::CDownloadedData(const CString& folder, Streamed)
    : m_bUsingMemory(false)
    , m_stream(std::make_shared<StreamedFile>())
    , m_folder(folder)
{
}

CDownloadedData::CDownloadedData(const CString& folder, bool inMemory)
    : m_bUsingMemory(inMemory)
    , m_file(std::make_shared<CSinkTemporaryFile>())
    , m_folder(folder)
{
}

bool CDownloadedData::openTemporaryFile()
{
    if (!m_folder.isEmpty()) {
        CDir tempDir(m_folder, CString("*"));
        if (!tempDir.exists() && !tempDir.mkpath())
            triggerAssertion_x("tempDir.mkpath()", tempDir.lastErrorString(), QR_ASSERT_FUNCTION, kSource, 32);
    }

    // The name is reserved now, exclusively and private to the user; a name kept from an
    // earlier attempt whose folder could not take it is replaced.
    if (!m_file->exists() && !m_file->create(m_folder, false))
        return false;
    return m_file->open(CIODevice::ReadWrite);
}

bool CDownloadedData::appendData(const CByteArray& bytes)
{
    m_valid = true;
    if (m_bUsingMemory) {
        // The first piece becomes the sink's storage as it is: the bytes a transfer received
        // are shared, not copied once more (copies share a block until one is changed).
        if (m_bytes.isEmpty()) {
            m_bytes = bytes;
        } else {
            m_bytes.append(bytes);
        }
        return true;
    }

    if (m_stream)
        return appendStreamed(bytes);

    if (!m_file->isOpen())
        openTemporaryFile();
    if (!m_file->isOpen())
        triggerAssertion("m_file->isOpen()", QR_ASSERT_FUNCTION, kSource, 37);

    const size_t count = bytes.getSize();
    const size_t written = count > 0 ? writeAll(*m_file, bytes.getData(), count) : 0;
    if (written != count) {
        Logger() << QR_LOG_FUNCTION << "Error appending" << static_cast<uint32_t>(count) << "bytes of data to file"
                 << m_file->fileName() << ":" << m_file->errorString();
        return false;
    }
    m_file->flush();
    if (m_file->errorCode() != 0) {
        Logger() << QR_LOG_FUNCTION << "Error appending" << static_cast<uint32_t>(count) << "bytes of data to file"
                 << m_file->fileName() << ":" << m_file->errorString();
        return false;
    }
    return true;
}

bool CDownloadedData::appendStreamed(const CByteArray& bytes)
{
    StreamedFile& stream = *m_stream;
    if (stream.fd < 0) {
        const std::string folder = CFileSystemEngine::absolutePath(m_folder).toStdString();
        CDir dir(m_folder, CString("*"));
        if (!dir.exists())
            dir.mkpath(CString());
        removeLeftFilesOnce(folder);
        std::string path;
        const int fd = createHiddenFile(folder, path);
        if (fd < 0) {
            const int cause = errno;
            Logger() << QR_LOG_FUNCTION << "Cannot create a file in" << CString(folder) << ":" << systemError(cause);
            return fallBackToMemory(bytes, cause);
        }
        stream.fd = fd;
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.path = path;
    }
    // The piece before is written first: one piece at a time, in order. A piece that failed
    // moves the bytes into memory now, this one with them.
    if (const int failure = awaitWrite(); failure != 0)
        return fallBackToMemory(bytes, failure);
    {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.writing = bytes;
    }
    stream.writeGate->begin();
    // The piece is written while the next one is asked for and arrives.
    auto job = std::make_shared<WriteJob>(m_stream);
    CWorkerThreadPool* const writer = writerThread();
    try {
        if (writer) {
            writer->enqueue([job] { writePiece(*job); });
            return true;
        }
    } catch (const std::exception& e) {
        Logger() << QR_LOG_FUNCTION << "Cannot write" << CString(pathOf(*m_stream)) << "in the background:"
                 << CString(e.what(), -1);
    }
    // No writer thread: the piece is written here.
    writePiece(*job);
    return true;
}

void CDownloadedData::writePiece(WriteJob& job)
{
    job.ran = true;
    StreamedFile& stream = *job.file;
    const CByteArray& bytes = stream.writing;
    const size_t count = bytes.getSize();
    if (count > 0 && !writeFully(stream.fd, static_cast<const char*>(bytes.getData()), count)) {
        job.failure = errno != 0 ? errno : EIO;
        Logger() << QR_LOG_FUNCTION << "Error appending" << static_cast<uint32_t>(count) << "bytes of data to file"
                 << CString(pathOf(stream)) << ":" << systemError(job.failure);
        return;
    }
    stream.size += count;
    job.inFile = true;
    if (count > 0 && !startWriteback(job.file, stream.size - count, count)) {
        job.failure = errno != 0 ? errno : EIO;
        Logger() << QR_LOG_FUNCTION << "Error writing" << CString(pathOf(stream)) << "to the disk:"
                 << systemError(job.failure);
    }
}

std::string CDownloadedData::pathOf(StreamedFile& stream)
{
    std::lock_guard<std::mutex> lock(stream.mutex);
    return stream.path;
}

int CDownloadedData::awaitWrite() const
{
    StreamedFile& stream = *m_stream;
    stream.writeGate->await();
    std::lock_guard<std::mutex> lock(stream.mutex);
    return stream.writeFailure;
}

bool CDownloadedData::settleWrites() const
{
    if (!m_stream)
        return true;
    const int failure = awaitWrite();
    if (failure == 0)
        return true;
    // A piece failed on the writer thread: as after a failed append, the bytes move into
    // memory.
    return fallBackToMemory(CByteArray(), failure);
}

bool CDownloadedData::startWriteback(const std::shared_ptr<StreamedFile>& file, uint64_t offset, size_t count)
{
    // The disk writes the file while the rest arrives, rather than all of it in the flush
    // after the last piece. Only the range a window behind is waited for: waiting on fresh
    // pieces would hold up the download for the disk.
    StreamedFile& stream = *file;
    if (!stream.writeback)
        return true;
    const uint64_t behind = stream.size > kWritebackWindow ? stream.size - kWritebackWindow : 0;
    int result = syncRange(stream.fd, offset, count, SYNC_FILE_RANGE_WRITE);
    if (result == 0 && behind > stream.writtenBack) {
        result = syncRange(stream.fd, stream.writtenBack, behind - stream.writtenBack,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        if (result == 0)
            stream.writtenBack = behind;
    }
    // The disk persists on a sync all it took since its last one: syncing the file each
    // time another window was written leaves the final sync only the tail.
    if (result == 0 && stream.size >= stream.dataSyncedFrom + kDataSyncWindow)
        startDataSync(file);
    if (result == 0)
        return true;
    switch (errno) {
    case EIO:
    case ENOSPC:
        // The disk refused bytes that were written: as a failed write. The error is told
        // once; the final flush through this descriptor would not see it again.
        return false;
    case EINVAL:
    case ENOSYS:
    case ESPIPE:
    case EOPNOTSUPP:
        // A file system without it: the final flush writes everything.
        stream.writeback = false;
        return true;
    default:
        // Anything else leaves the bytes where they were; the final flush decides.
        return true;
    }
}

void CDownloadedData::startDataSync(const std::shared_ptr<StreamedFile>& file)
{
    // The pieces never wait for a sync: while one is under way, the next piece hands none.
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        if (file->dataSync == StreamedFile::DataSync::Underway)
            return;
        file->dataSync = StreamedFile::DataSync::Underway;
    }
    file->dataSyncedFrom = file->size;
    auto job = std::make_shared<StreamedFile::DataSyncJob>(file);
    try {
        // Without a thread the job ends here unrun, and the final flush does it all.
        if (CWorkerThreadPool* const syncer = dataSyncThread())
            syncer->enqueue([job] { job->run(); });
    } catch (const std::exception& e) {
        // No thread to sync on: the job ends here unrun, and the final flush does it all.
        Logger() << QR_LOG_FUNCTION << "Cannot sync" << CString(pathOf(*file)) << "in the background:"
                 << CString(e.what(), -1);
    }
}

int CDownloadedData::awaitDataSync() const
{
    settleWrites();
    if (!m_stream)
        return 0;
    StreamedFile& stream = *m_stream;
    std::unique_lock<std::mutex> lock(stream.mutex);
    stream.dataSyncEnded.wait(lock, [&stream] { return stream.dataSync == StreamedFile::DataSync::Idle; });
    return stream.dataSyncFailure;
}

void CDownloadedData::removeLeftFilesOnce(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(g_cleanedMutex);
        if (!g_cleanedFolders.insert(folder).second)
            return;
    }
    removeLeftFiles(CString(folder));
}

int CDownloadedData::removeLeftFiles(const CString& folder)
{
    const int dir = ::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* list = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!list) {
        if (listed >= 0)
            ::close(listed);
        ::close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(list)) {
        const char* name = entry->d_name;
        struct stat named {};
        if (!isHiddenDownloadName(name) || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        // Only a file nobody holds goes: a download in progress, of any copy of the program,
        // keeps the lock on its file. The name is removed while the lock is held, and only
        // while it still names the file that was locked.
        const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat now {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0
            && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && ::unlinkat(dir, name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(list);
    ::close(dir);
    if (removed > 0)
        Logger() << QR_LOG_FUNCTION << "Removed" << removed << "hidden files that interrupted downloads left in"
                 << folder;
    return removed;
}

bool CDownloadedData::fallBackToMemory(const CByteArray& bytes, int cause) const
{
    // What reached the file is read back through the same descriptor: a full or failing
    // disk still has it in the page cache.
    CByteArray held;
    const uint64_t written = m_stream->size;
    if (written > 0) {
        if (!held.setSize(static_cast<size_t>(written))
            || !readFully(m_stream->fd, reinterpret_cast<char*>(held.data()), static_cast<size_t>(written), 0)) {
            Logger() << QR_LOG_FUNCTION << "Cannot read back" << CString(pathOf(*m_stream)) << ":" << systemError(errno);
            return false;
        }
    }
    // A piece the writer thread could not write follows what reached the file. It stays
    // with the file: another copy of the sink that finds the failure takes it too. The
    // hidden file's name goes now, not when the last job lets the file go.
    {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        held.append(m_stream->writing);
        m_stream->removeName();
    }
    held.append(bytes);
    m_stream.reset();
    m_bUsingMemory = true;
    m_bytes = held;
    m_streamFailure = cause;
    return true;
}

bool CDownloadedData::finalizeFile()
{
    // A streamed file stays open on its one descriptor: the saver flushes through it. Its
    // last piece is written first.
    if (!settleWrites())
        return false;
    if (m_bUsingMemory || m_stream)
        return true;
    if (m_file->isOpen()) {
        m_file->close();
        if (m_file->errorCode() != 0)
            Logger() << QR_LOG_FUNCTION << "Error closing" << m_file->fileName() << ":"
                     << m_file->errorString();
    }
    const bool fileOpened = m_file->open(CIODevice::ReadOnly);
    if (!fileOpened)
        triggerAssertion("fileOpened", QR_ASSERT_FUNCTION, kSource, 117);
    return true;
}

bool CDownloadedData::isInMemory() const
{
    settleWrites();
    return m_bUsingMemory;
}

bool CDownloadedData::isStreamed() const
{
    settleWrites();
    return m_stream != nullptr;
}

int CDownloadedData::streamFailure() const
{
    settleWrites();
    return m_streamFailure;
}

uint64_t CDownloadedData::size() const
{
    settleWrites();
    if (m_bUsingMemory)
        return m_bytes.getSize();
    if (m_stream)
        return m_stream->size;
    if (m_file->isOpen())
        return m_file->size();
    if (!m_file->open(CIODevice::ReadOnly)) {
        triggerAssertion_x("m_file->open(CIODevice::ReadOnly) == true", "Cannot open the file",
                           QR_ASSERT_FUNCTION, kSource, 70);
        return 0;
    }
    const uint64_t result = m_file->size();
    m_file->close();
    return result;
}

bool CDownloadedData::isEmpty() const
{
    return size() == 0;
}

CByteArray CDownloadedData::data() const
{
    settleWrites();
    if (m_bUsingMemory)
        return m_bytes;
    if (m_stream) {
        CByteArray bytes;
        const size_t size = static_cast<size_t>(m_stream->size);
        if (size > 0
            && (!bytes.setSize(size) || !readFully(m_stream->fd, reinterpret_cast<char*>(bytes.data()), size, 0))) {
            Logger() << QR_LOG_FUNCTION << "Cannot read" << fileName() << ":"
                     << systemError(errno);
            return CByteArray();
        }
        return bytes;
    }
    CByteArray bytes = m_file->readAll();
    // A stream that was read needs a positioning call before the next piece is written.
    if (m_file->isOpen())
        m_file->seek(m_file->pos());
    return bytes;
}

int CDownloadedData::descriptor() const
{
    settleWrites();
    return m_stream ? m_stream->fd : -1;
}

CString CDownloadedData::fileName() const
{
    settleWrites();
    if (m_bUsingMemory)
        return CString();
    if (m_stream) {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        return CString(m_stream->path);
    }
    return m_file->fileName();
}

void CDownloadedData::keepFileAs(const CString& path)
{
    settleWrites();
    if (m_stream) {
        std::lock_guard<std::mutex> lock(m_stream->mutex);
        m_stream->path = path.toStdString();
        m_stream->kept = true;
        return;
    }
    if (!m_bUsingMemory) {
        m_file->setFileName(path);
        m_file->makePersistent();
    }
}

void CDownloadedData::setWriteFunctionForTesting(WriteFunction writer)
{
    g_write.store(writer);
}

void CDownloadedData::setSyncRangeFunctionForTesting(SyncRangeFunction syncRange)
{
    g_syncRange.store(syncRange);
}

void CDownloadedData::setDataSyncFunctionForTesting(DataSyncFunction dataSync)
{
    g_dataSync.store(dataSync);
}

CFile& CDownloadedData::file()
{
    settleWrites();
    if (m_bUsingMemory || m_stream) {
        triggerAssertion("!m_bUsingMemory", QR_ASSERT_FUNCTION, kSource, 104);
        static CFile noFile;
        return noFile;
    }
    return *m_file;
}

int CDownloadedData::saveToFile(const CString& path)
{
    settleWrites();
    if (m_bUsingMemory) {
        CFile out(path);
        if (!out.open(CIODevice::WriteOnly))
            return -9;
        const size_t count = m_bytes.getSize();
        const size_t written = count > 0 ? writeAll(out, m_bytes.getData(), count) : 0;
        if (written != count) {
            Logger() << QR_LOG_FUNCTION << "Error writing" << path << ":" << out.errorString();
            return -1;
        }
        // Buffered bytes that cannot be written show up only when the file is closed.
        out.close();
        if (out.errorCode() != 0) {
            Logger() << QR_LOG_FUNCTION << "Error writing" << path << ":" << out.errorString();
            return -1;
        }
        return 0;
    }

    if (path.isEmpty())
        return -1;
    if (m_stream)
        return copyStreamed(path);
    if (m_file->isOpen()) {
        m_file->close();
        if (m_file->errorCode() != 0) {
            Logger() << QR_LOG_FUNCTION << "Error closing" << m_file->fileName() << ":" << m_file->errorString();
            return -1;
        }
    }

    const CString source = m_file->fileName();
    if (::rename(source.data(), path.data()) == 0) {
        m_file->setFileName(path);
        m_file->makePersistent();
        return 0;
    }
    const int err = errno;
    if (err == EXDEV)
        return moveAcrossFileSystems(path);
    Logger() << QR_LOG_FUNCTION << "Error moving" << source << "to" << path << ":" << systemError(err);
    return -1;
}

int CDownloadedData::copyStreamed(const CString& path)
{
    // The streamed file stays where it is (the last copy removes it): `path` gets a copy.
    CFile out(path);
    if (!out.open(CIODevice::WriteOnly))
        return -9;
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    for (uint64_t offset = 0; offset < m_stream->size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyBuffer, m_stream->size - offset));
        if (!readFully(m_stream->fd, buffer.get(), piece, static_cast<off_t>(offset))) {
            Logger() << QR_LOG_FUNCTION << "Error reading" << fileName() << ":" << systemError(errno);
            return -1;
        }
        if (writeAll(out, buffer.get(), piece) != piece) {
            Logger() << QR_LOG_FUNCTION << "Error writing" << path << ":" << out.errorString();
            return -1;
        }
        offset += piece;
    }
    out.close();
    if (out.errorCode() != 0) {
        Logger() << QR_LOG_FUNCTION << "Error writing" << path << ":" << out.errorString();
        return -1;
    }
    return 0;
}

int CDownloadedData::moveAcrossFileSystems(const CString& path)
{
    // Copy into a private file in the destination folder, make it durable, and rename
    // it into place there; only then does the temporary file go.
    const CString source = m_file->fileName();
    const CString absolute = CFileSystemEngine::absolutePath(path);
    const int64_t slash = absolute.rfind(CString("/"));
    const CString folder = slash > 0 ? absolute.left(static_cast<size_t>(slash)) : CString("/");

    CFile input(source);
    if (!input.open(CIODevice::ReadOnly)) {
        Logger() << QR_LOG_FUNCTION << "Error reading" << source << ":" << input.errorString();
        return -1;
    }
    CTemporaryFile copy(folder, true);
    if (!copy.isOpen()) {
        Logger() << QR_LOG_FUNCTION << "Cannot create a file in" << folder << ":" << copy.errorString();
        return -1;
    }

    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    for (;;) {
        const int got = input.read(buffer.get(), static_cast<int>(kCopyBuffer));
        if (got > 0 && writeAll(copy, buffer.get(), static_cast<size_t>(got)) != static_cast<size_t>(got)) {
            Logger() << QR_LOG_FUNCTION << "Error writing" << copy.fileName() << ":" << copy.errorString();
            return -1;
        }
        if (got < static_cast<int>(kCopyBuffer)) {
            if (input.errorCode() != 0) {
                Logger() << QR_LOG_FUNCTION << "Error reading" << source << ":" << input.errorString();
                return -1;
            }
            break;
        }
    }
    input.close();
    copy.close();
    if (copy.errorCode() != 0 || !syncFile(copy.fileName())) {
        Logger() << QR_LOG_FUNCTION << "Error writing" << copy.fileName() << ":" << copy.errorString();
        return -1;
    }
    if (::rename(copy.fileName().data(), absolute.data()) != 0) {
        Logger() << QR_LOG_FUNCTION << "Error moving" << copy.fileName() << "to" << path << ":" << systemError(errno);
        return -1;
    }
    copy.makePersistent();

    if (::unlink(source.data()) != 0)
        Logger() << QR_LOG_FUNCTION << "Error removing" << source << ":" << systemError(errno);
    m_file->setFileName(absolute);
    m_file->makePersistent();
    return 0;
}
