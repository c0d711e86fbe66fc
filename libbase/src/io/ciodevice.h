#pragma once
// The device interface under every file, memory and resource read or write, with whole-content helpers.

#include "core/cbytearray.h"

#include <cstddef>
#include <cstdint>

class CIODevice
{
public:
    enum FileOpenMode : unsigned int {
        ReadOnly = 1,
        WriteOnly = 2,
        ReadWrite = ReadOnly | WriteOnly,
    };
    enum DeviceType : int {
        dtBase = 0,
        dtFile = 1,
        dtMemory = 2,
        dtResource = 3,
    };

    virtual ~CIODevice();
    virtual int deviceType() const;
    virtual bool open(unsigned int mode);
    virtual void close();
    virtual bool isOpen() const;
    virtual int write(const void* data, int count);
    virtual int read(void* buffer, int count);
    virtual int seek(int64_t position);
    virtual int64_t pos() const;
    virtual uint64_t size() const;

    int writeByteArray(const CByteArray& bytes);
    // Reads exactly `count` bytes from the current position, or gives an empty array.
    CByteArray readByteArray(size_t count);
    CByteArray readAll();
    CByteArray readTheRest();

    // The bytes between the current position and the end, 0 when the position is past it.
    uint64_t bytesLeft() const;
};
