#pragma once
// Collects one file that arrives in pieces, in memory or in a private temporary file, and
// puts it under its final name. Copies share the bytes and the temporary file.

#include "core/cbytearray.h"
#include "io/ctemporaryfile.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CDownloadedData
{
public:
    // With an empty folder the temporary file goes to the system's temporary folder.
    CDownloadedData(const CString& folder, bool inMemory);

    // False when the piece could not be stored completely. In memory, the first piece is
    // kept without a copy: the sink shares its bytes.
    bool appendData(const CByteArray& bytes);
    // After the last piece: file mode reopens the file read-only.
    void finalizeFile();

    bool isValid() const { return m_valid; }
    bool isInMemory() const { return m_bUsingMemory; }
    uint64_t size() const;
    bool isEmpty() const;
    CByteArray data() const;
    CFile& file();

    // 0 when the data is at `path`; -1 when the move or the write failed (file mode keeps
    // its temporary file, closed and still temporary); -9 when the destination cannot be
    // opened (memory mode).
    int saveToFile(const CString& path);

private:
    static constexpr size_t kCopyBuffer = size_t(1) << 20;

    bool openTemporaryFile();
    int moveAcrossFileSystems(const CString& path);

    bool m_bUsingMemory;
    bool m_valid = false;
    CByteArray m_bytes;
    std::shared_ptr<CTemporaryFile> m_file;
    CString m_folder;
};
