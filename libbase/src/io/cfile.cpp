#include "io/cfile.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "core/zqerrors.h"
#include "io/cfileinfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

CFile::CFile(const CString& path)
    : m_path(path)
{
}

CFile::CFile(const CString& path, FileOpenMode mode)
    : m_path(path)
{
    if (!open(mode))
        triggerAssertion("open(mode)", QR_ASSERT_FUNCTION, "src/io/cfile", 27);
}

CFile::~CFile()
{
    for (auto& [address, mapping] : m_mappings)
        ::munmap(mapping.base, mapping.length);
    if (isOpen())
        close();
}

int CFile::deviceType() const
{
    return dtFile;
}

void CFile::clearError() const
{
    m_errorCode = 0;
    m_errorString = CString();
}

void CFile::recordError(int code) const
{
    m_errorCode = code;
    m_errorString = code != 0 ? CString(strerror(code), -1) : CString();
}

bool CFile::adoptDescriptor(int fd, unsigned int mode)
{
    const char* text = (mode & ReadWrite) == ReadWrite ? "r+b" : (mode & ReadOnly) ? "rb" : "wb";
    FILE* stream = ::fdopen(fd, text);
    if (!stream) {
        recordError(errno);
        ::close(fd);
        return false;
    }
    m_stream = stream;
    m_openMode = mode;
    return true;
}

bool CFile::open(unsigned int mode)
{
    clearError();
    if (m_path.isEmpty() || isOpen())
        return false;

    std::string text;
    if ((mode & ReadWrite) == ReadWrite)
        text = "r+";
    else if (mode & ReadOnly)
        text = "r";
    else if (mode & WriteOnly)
        text = "w";
    text += "b";

    errno = 0;
    m_stream = ::fopen(m_path.data(), text.c_str());
    if (m_stream) {
        m_openMode = mode;
        return true;
    }
    const int err = errno;
    if (mode == ReadWrite && err == ENOENT) {
        // Create the missing file and open it for both in one step.
        errno = 0;
        const int fd = ::open(m_path.data(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            recordError(errno);
            return false;
        }
        return adoptDescriptor(fd, mode);
    }
    recordError(err);
    return false;
}

void CFile::close()
{
    clearError();
    if (!m_stream)
        return;
    FILE* stream = m_stream;
    m_stream = nullptr;
    if (::fclose(stream) != 0)
        recordError(errno);
}

bool CFile::isOpen() const
{
    return m_stream != nullptr;
}

void CFile::flush()
{
    clearError();
    if (m_stream && ::fflush(m_stream) != 0)
        recordError(errno);
}

int CFile::write(const void* data, int count)
{
    clearError();
    if (!m_stream)
        return 0;
    if (count <= 0 || !data)
        return 0;
    errno = 0;
    const size_t moved = ::fwrite(data, 1, static_cast<size_t>(count), m_stream);
    if (moved == static_cast<size_t>(count))
        return count;
    recordError(errno);
    return static_cast<int>(moved);
}

int CFile::read(void* buffer, int count)
{
    clearError();
    if (!m_stream)
        return 0;
    if (count <= 0 || !buffer)
        return 0;
    errno = 0;
    const size_t moved = ::fread(buffer, 1, static_cast<size_t>(count), m_stream);
    if (moved == static_cast<size_t>(count))
        return count;
    recordError(errno);
    return static_cast<int>(moved);
}

int CFile::seek(int64_t position)
{
    clearError();
    if (!m_stream)
        return ZQ_ERR_STATE;
    if (::fseeko(m_stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        recordError(errno);
        return ZQ_ERR_FAILED;
    }
    return ZQ_OK;
}

int64_t CFile::pos() const
{
    if (!m_stream)
        return -1;
    return static_cast<int64_t>(::ftello(m_stream));
}

uint64_t CFile::size() const
{
    clearError();
    if (!m_stream)
        return 0;
    const off_t here = ::ftello(m_stream);
    ::fseeko(m_stream, 0, SEEK_END);
    const off_t end = ::ftello(m_stream);
    if (::fseeko(m_stream, here, SEEK_SET) != 0) {
        const int err = errno;
        triggerAssertion("!ret", QR_ASSERT_FUNCTION, "src/io/cfile", 404);
        recordError(err);
    }
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void CFile::setFileName(const CString& path)
{
    if (!isOpen())
        m_path = path;
}

void CFile::init(const CString& path)
{
    // A stream still open is closed rather than dropped, so its descriptor is not lost.
    if (m_stream)
        ::fclose(m_stream);
    m_stream = nullptr;
    m_errorCode = 0;
    m_errorString = CString();
    if (!isOpen())
        m_path = path;
}

bool CFile::exists() const
{
    return CFileInfo(m_path).exists();
}

bool CFile::remove()
{
    clearError();
    if (m_path.isEmpty())
        return false;
    if (::remove(m_path.data()) == 0)
        return true;
    recordError(errno);
    Logger() << QR_LOG_FUNCTION << "Error removing file" << m_path << ":" << m_errorString;
    return false;
}

bool CFile::rename(const CString& newPath)
{
    clearError();
    if (m_path.isEmpty() || newPath.isEmpty())
        return false;
    if (::rename(m_path.data(), newPath.data()) == 0) {
        m_path = newPath;
        return true;
    }
    recordError(errno);
    Logger() << QR_LOG_FUNCTION << "Error renaming" << m_path << "to" << newPath << ","
             << m_errorString;
    return false;
}

unsigned char* CFile::map(int64_t offset, int64_t length)
{
    clearError();
    if (!m_stream)
        return nullptr;
    const uint64_t total = size();
    if (offset < 0 || static_cast<uint64_t>(offset) >= total) {
        recordError(EINVAL);
        return nullptr;
    }
    uint64_t wanted = total - static_cast<uint64_t>(offset);
    if (length > 0 && static_cast<uint64_t>(length) < wanted)
        wanted = static_cast<uint64_t>(length);

    // The system maps whole pages from a page boundary; the caller gets the address of `offset`.
    ::fflush(m_stream);
    const long page = ::sysconf(_SC_PAGESIZE);
    const uint64_t alignedOffset = static_cast<uint64_t>(offset) - static_cast<uint64_t>(offset) % static_cast<uint64_t>(page);
    const size_t mapLength = static_cast<size_t>(wanted + (static_cast<uint64_t>(offset) - alignedOffset));
    int protection = PROT_READ;
    if (m_openMode & WriteOnly)
        protection |= PROT_WRITE;
    void* base = ::mmap(nullptr, mapLength, protection, MAP_SHARED, ::fileno(m_stream), static_cast<off_t>(alignedOffset));
    if (base == MAP_FAILED) {
        recordError(errno);
        return nullptr;
    }
    auto* address = static_cast<unsigned char*>(base) + (static_cast<uint64_t>(offset) - alignedOffset);
    m_mappings[address] = Mapping{base, mapLength};
    return address;
}

bool CFile::unmap(unsigned char* address)
{
    auto it = m_mappings.find(address);
    if (it == m_mappings.end()) {
        recordError(EINVAL);
        return false;
    }
    if (::munmap(it->second.base, it->second.length) != 0)
        recordError(errno);
    m_mappings.erase(it);
    return true;
}
