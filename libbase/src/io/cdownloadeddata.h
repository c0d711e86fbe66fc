#pragma once
// Collects one file that arrives in pieces, in memory, in a private temporary file, or
// written as it arrives into a hidden file in the folder it is to be stored in, and puts it
// under its final name. Copies share the bytes and the file.

#include "core/cbytearray.h"
#include "io/ctemporaryfile.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

class CDownloadedData
{
public:
    // With an empty folder the temporary file goes to the system's temporary folder.
    CDownloadedData(const CString& folder, bool inMemory);
    // Streamed: every piece is written, as it arrives, to a hidden file that is created
    // exclusively in `folder` (made when missing) with the user's file mode. One descriptor,
    // opened for reading and writing, writes, reads and flushes it. A piece is written by a
    // thread of its own while the next arrives; the next piece, and every member that reads
    // the sink, waits for it first, and a piece that failed there counts from then on as
    // one that failed in appendData. Each written piece is handed to the disk's writeback
    // at once, so the flush after the last piece has little left; that is no flush: the
    // file is durable only once it is synced. When the file
    // cannot be created or a piece cannot be written or written back, the sink holds the
    // bytes in memory from then on and remembers why (streamFailure()), so the picture is not
    // lost; the hidden file goes. A file of kDataSyncWindow or more is also synced
    // (fdatasync) each time another kDataSyncWindow was written, by a thread of its own that
    // the pieces never wait for, so its final sync has little left to flush;
    // awaitDataSync() tells whether those syncs succeeded.
    struct Streamed
    {
    };
    CDownloadedData(const CString& folder, Streamed);

    // False when the piece could not be stored completely. In memory, the first piece is
    // kept without a copy: the sink shares its bytes.
    bool appendData(const CByteArray& bytes);
    // After the last piece: file mode reopens the file read-only; a streamed sink waits for
    // its last piece's write. False when a piece failed and the bytes could not be kept.
    bool finalizeFile();

    bool isValid() const { return m_valid; }
    bool isInMemory() const;
    bool isStreamed() const;
    // The streamed file's descriptor (reads, writes and flushes); -1 when not streamed.
    int descriptor() const;
    // The system's reason (an errno value) why streaming into the folder failed; 0 when it
    // did not.
    int streamFailure() const;
    // Waits until the streamed file's background data sync, if one runs, has ended; the
    // system's reason (an errno value) why one of its data syncs failed, 0 when none did.
    // A failed sync is remembered: the system tells a file's write-back error once, so a
    // later sync of the same file would succeed with the bytes lost. 0 when not streamed.
    int awaitDataSync() const;
    // The file that holds the bytes (streamed or temporary); empty in memory.
    CString fileName() const;
    // The file now lies under `path`, no longer temporary: the last copy does not remove it.
    void keepFileAs(const CString& path);
    uint64_t size() const;
    bool isEmpty() const;
    CByteArray data() const;
    CFile& file();

    // 0 when the data is at `path`; -1 when the move or the write failed (file mode keeps
    // its temporary file, closed and still temporary); -9 when the destination cannot be
    // opened (memory mode).
    int saveToFile(const CString& path);

    // Removes from `folder` the hidden files that streamed downloads of a program that was
    // killed left: regular files of the user, named as a streamed download names them, that
    // no download holds. Links, other names and the files of downloads in progress (of any
    // process) stay. How many went. A streamed sink does it once per folder and process,
    // before its first file there.
    static int removeLeftFiles(const CString& folder);

    // The call that writes a streamed file's pieces (::write unless replaced); a test puts
    // in one that fails as a full or failing disk does. nullptr restores ::write.
    using WriteFunction = ssize_t (*)(int fd, const void* data, size_t size);
    static void setWriteFunctionForTesting(WriteFunction writer);
    // The call that hands a streamed file's written ranges to the disk's writeback
    // (::sync_file_range unless replaced); a test puts in one that records or fails.
    // nullptr restores ::sync_file_range.
    using SyncRangeFunction = int (*)(int fd, off_t offset, off_t size, unsigned int flags);
    static void setSyncRangeFunctionForTesting(SyncRangeFunction syncRange);
    // The call that syncs a streamed file's data in the background (::fdatasync unless
    // replaced); a test puts in one that fails or holds. nullptr restores ::fdatasync.
    using DataSyncFunction = int (*)(int fd);
    static void setDataSyncFunctionForTesting(DataSyncFunction dataSync);
    // How far behind the newest written byte the writeback of a streamed file is waited for,
    // so a long download leaves a bounded amount of its file unwritten in memory.
    static constexpr uint64_t kWritebackWindow = uint64_t(8) << 20;
    // How much more of a streamed file is written before its next background data sync:
    // the disk persists on a sync all it took since the last one, so the final sync is left
    // at most this much. Half the writeback window: a 25 MB picture's final sync then waited
    // on less, and its shot ended sooner, than with one sync every writeback window.
    static constexpr uint64_t kDataSyncWindow = kWritebackWindow / 2;

private:
    static constexpr size_t kCopyBuffer = size_t(1) << 20;

    struct StreamedFile;
    struct WriteJob;

    bool openTemporaryFile();
    bool appendStreamed(const CByteArray& bytes);
    // Writes the piece the job was handed, on the writer thread, then starts its writeback.
    static void writePiece(WriteJob& job);
    // Waits for the piece under way; the system's reason why a piece failed, 0 when none did.
    int awaitWrite() const;
    // Waits for the piece under way, and moves the bytes into memory when a piece failed;
    // false when they could not be kept.
    bool settleWrites() const;
    static std::string pathOf(StreamedFile& stream);
    // Starts the writeback of `count` bytes just written at `offset`; false (errno set) when
    // the disk failed to take them.
    static bool startWriteback(const std::shared_ptr<StreamedFile>& file, uint64_t offset, size_t count);
    // Hands a data sync of the streamed file to the background thread, unless one is under
    // way already.
    static void startDataSync(const std::shared_ptr<StreamedFile>& file);
    static void removeLeftFilesOnce(const std::string& folder);
    // Moves what was streamed so far, and `bytes`, into memory; false when the written part
    // cannot be read back. Const: the reading members settle a failed write too.
    bool fallBackToMemory(const CByteArray& bytes, int cause) const;
    int copyStreamed(const CString& path);
    int moveAcrossFileSystems(const CString& path);

    // Where the bytes are held. Mutable: a piece that failed on the writer thread is found
    // by whichever member looks at the sink first, a reading one too, and the bytes move
    // into memory there. From finalizeFile on no piece is pending: reading members then
    // change nothing, and copies may be read on other threads.
    mutable bool m_bUsingMemory;
    bool m_valid = false;
    mutable CByteArray m_bytes;
    std::shared_ptr<CTemporaryFile> m_file;
    mutable std::shared_ptr<StreamedFile> m_stream;
    mutable int m_streamFailure = 0;
    CString m_folder;
};
