#pragma once
// A read-only device over a resource compiled into the program ("#name" or ":name").

#include "io/ciodevice.h"
#include "text/cstring.h"

#include <QFile>

class CResourceReader : public CIODevice
{
public:
    CResourceReader();
    ~CResourceReader() override;

    void setFileName(const CString& name);
    CString fileName() const { return m_name; }

    int deviceType() const override;
    bool open(unsigned int mode) override;
    void close() override;
    bool isOpen() const override;
    int write(const void* data, int count) override;
    int read(void* buffer, int count) override;
    int seek(int64_t position) override;
    int64_t pos() const override;
    uint64_t size() const override;

    static CByteArray readResourceFile(const CString& name);

private:
    CString m_name;
    mutable QFile m_file;
};
