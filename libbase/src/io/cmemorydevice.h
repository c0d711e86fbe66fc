#pragma once
// A device over a caller-owned byte array: reads any array, writes and truncates a CByteArray.

#include "io/ciodevice.h"

class CMemoryDevice : public CIODevice
{
public:
    explicit CMemoryDevice(CByteArrayRef* target);

    CByteArrayRef* data() const { return m_target; }

    int deviceType() const override;
    bool open(unsigned int mode) override;
    void close() override;
    bool isOpen() const override;
    int write(const void* data, int count) override;
    int read(void* buffer, int count) override;
    int seek(int64_t position) override;
    int64_t pos() const override;
    uint64_t size() const override;

private:
    CByteArray* writableTarget() const;

    CByteArrayRef* m_target;
    int64_t m_position = 0;
    bool m_open = true;
};
