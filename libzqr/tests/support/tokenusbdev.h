#pragma once
// Test helper: a USB device whose native handle is only a token that FTDI stand-ins compare
// or ignore; no bus behind it.

#include "cusb.h"

namespace qrtest {

class TokenUsbDevOs : public IUsbDevOs
{
public:
    explicit TokenUsbDevOs(unsigned short vendor = 0x0403) : m_vendor(vendor) {}
    bool operator==(const IUsbDevOs* other) const override { return other == this; }
    unsigned char bus() const override { return 1; }
    unsigned char port() const override { return 2; }
    unsigned short vendor() const override { return m_vendor; }
    unsigned short product() const override { return 0x6001; }
    const DEVICEDESCR& deviceDescription() const override { return m_descr; }
    tagConfigDescr deviceConfig(int) override { return tagConfigDescr(); }
    unsigned char deviceClass() override { return 0; }
    int open() override { return 0; }
    int close() override { return 0; }
    int setConfig(int) override { return 0; }
    int claimInterface(int) override { return 0; }
    int releaseInterface(int) override { return 0; }
    int writeBulk(unsigned char, const void*, int) override { return -1; }
    int readBulk(unsigned char, void*, int) override { return -1; }
    int controlTransfer(unsigned char, unsigned char, unsigned short, unsigned short, void*, unsigned short) override
    {
        return -1;
    }
    libusb_device* getNativeDev() const override { return reinterpret_cast<libusb_device*>(const_cast<char*>(&m_token)); }

private:
    unsigned short m_vendor;
    DEVICEDESCR m_descr{};
    char m_token = 0;
};

} // namespace qrtest
