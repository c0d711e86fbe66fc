#pragma once
// One serial port of a rail: opened by path, read and written with a time limit. Failures
// of the port layer become a log line and a neutral result.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/cbytearray.h"
#include "text/cstring.h"

namespace serial {
class Serial;
}

class CSerialPort
{
public:
    enum Parity { pNone = 0, pOdd = 1, pEven = 2 };
    enum StopBits { sbOne = 0, sbOnePointFive = 1, sbTwo = 2 };
    enum FlowControl { fcNone = 0, fcSoftware = 1, fcHardware = 2 };

    struct PortInfo
    {
        CString port;
        CString description;
        // The USB ids of the device behind the port; 0 when it is not a USB device. Rail
        // transports talk only to ports of a known adapter or one the user enabled.
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };

    CSerialPort(const CString& port, uint32_t baudrate, uint32_t timeout, uint8_t bytesize, Parity parity,
                StopBits stopbits, FlowControl flowControl);
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    void open();
    bool close();
    bool isOpen() const;
    CString port() const;
    // Up to `n` bytes, waiting at most the time-out; only the bytes that arrived.
    CByteArray read(size_t n);
    // Up to `n` bytes, waiting at most `timeoutMs` (the port's own time-out stays in force
    // for every other read).
    CByteArray read(size_t n, uint32_t timeoutMs);
    // The time-out the port was made with.
    uint32_t timeoutMs() const;
    size_t write(const CByteArray& data);
    size_t write(const void* data, size_t n);
    // Drops the bytes that have come in and were not read.
    void discardInput();
    // Whether the port layer failed the last read or write (a device gone: a hang-up, an
    // I/O error, its device node removed), as opposed to a read that found nothing within
    // the time-out on a port that is there.
    bool lastTransferFailed() const { return m_failed; }

    static std::vector<PortInfo> listPorts();
    // The system's ports, then each of `named` that the system does not list but that is a
    // character device (a pseudo-terminal, a port without a device behind it in udev): a
    // port the user named in the settings is a port to offer.
    static std::vector<PortInfo> listPortsWith(const std::vector<CString>& named);

private:
    // Whether the port's device node no longer exists (the device was removed).
    bool nodeGone() const;

    std::unique_ptr<serial::Serial> m_serial;
    bool m_failed = false;
};
