#pragma once
// A disk file over the C standard I/O library, with the error of its last operation.

#include "io/ciodevice.h"
#include "text/cstring.h"

#include <cstdio>
#include <map>

class CFile : public CIODevice
{
public:
    explicit CFile(const CString& path = CString());
    CFile(const CString& path, FileOpenMode mode);
    ~CFile() override;

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    int deviceType() const override;
    bool open(unsigned int mode) override;
    void close() override;
    bool isOpen() const override;
    int write(const void* data, int count) override;
    int read(void* buffer, int count) override;
    int seek(int64_t position) override;
    int64_t pos() const override;
    uint64_t size() const override;

    void setFileName(const CString& path);
    CString fileName() const { return m_path; }
    void init(const CString& path);
    void flush();

    bool exists() const;
    bool remove();
    bool rename(const CString& newPath);

    // Maps `length` bytes from `offset` (all the rest when `length` is not positive), never
    // past the end of the file. Null when the file is closed or the mapping fails.
    unsigned char* map(int64_t offset, int64_t length);
    bool unmap(unsigned char* address);

    int errorCode() const { return m_errorCode; }
    CString errorString() const { return m_errorString; }

protected:
    void clearError() const;
    void recordError(int code) const;
    // Takes over an already opened descriptor as this file's stream.
    bool adoptDescriptor(int fd, unsigned int mode);

    CString m_path;
    FILE* m_stream = nullptr;
    unsigned int m_openMode = 0;
    mutable int m_errorCode = 0;
    mutable CString m_errorString;

private:
    struct Mapping {
        void* base;
        size_t length;
    };
    std::map<unsigned char*, Mapping> m_mappings;
};
