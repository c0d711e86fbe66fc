#pragma once
// Serial ports opened by device path: raw line settings, reads and writes under time
// limits, modem lines, and the list of the computer's ports. Failures are exceptions
// derived from std::exception; callers catch them and log what().

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace serial {

// Time limits in milliseconds. A read of n bytes may take readTimeoutConstant +
// readTimeoutMultiplier * n ms (the same for writes); interByteTimeout bounds the wait for
// each next byte, max() meaning no such bound.
struct Timeout
{
    static uint32_t max() { return 0xFFFFFFFFu; }

    uint32_t interByteTimeout = 0;
    uint32_t readTimeoutConstant = 0;
    uint32_t readTimeoutMultiplier = 0;
    uint32_t writeTimeoutConstant = 0;
    uint32_t writeTimeoutMultiplier = 0;
};

// The numeric values enter the byte-time arithmetic.
enum bytesize_t { bytesizeFive = 5, bytesizeSix = 6, bytesizeSeven = 7, bytesizeEight = 8 };
enum parity_t { parityNone = 0, parityOdd = 1, parityEven = 2, parityMark = 3, paritySpace = 4 };
enum stopbits_t { stopbitsOne = 1, stopbitsTwo = 2, stopbitsOneAndHalf = 3 };
enum flowcontrol_t { flowcontrolNone = 0, flowcontrolSoftware = 1, flowcontrolHardware = 2 };

class SerialException : public std::exception
{
public:
    explicit SerialException(const char* description);
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

class PortNotOpenedException : public std::exception
{
public:
    explicit PortNotOpenedException(const char* description);
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

class IOException : public std::exception
{
public:
    IOException(std::string file, int line, int errnum);
    IOException(std::string file, int line, const char* description);
    const char* what() const noexcept override { return m_what.c_str(); }
    int getErrorNumber() const { return m_errno; }
    const std::string& getFile() const { return m_file; }
    int getLine() const { return m_line; }

private:
    std::string m_file;
    int m_line = 0;
    std::string m_what;
    int m_errno = 0;
};

class Serial
{
public:
    class SerialImpl;

    // Opens the port at once when `port` is not empty (and throws what opening throws).
    explicit Serial(const std::string& port = std::string(), uint32_t baudrate = 9600,
                    Timeout timeout = Timeout(), bytesize_t bytesize = bytesizeEight, parity_t parity = parityNone,
                    stopbits_t stopbits = stopbitsOne, flowcontrol_t flowcontrol = flowcontrolNone);
    virtual ~Serial();
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    void open();
    void close();
    bool isOpen() const;
    size_t available();
    bool waitReadable();
    void waitByteTimes(size_t count);

    size_t read(uint8_t* buffer, size_t size);
    size_t read(std::vector<uint8_t>& buffer, size_t size = 1);
    size_t read(std::string& buffer, size_t size = 1);
    std::string read(size_t size = 1);
    size_t readline(std::string& buffer, size_t size = 65536, std::string eol = "\n");
    std::string readline(size_t size = 65536, std::string eol = "\n");
    std::vector<std::string> readlines(size_t size = 65536, std::string eol = "\n");

    size_t write(const uint8_t* data, size_t size);
    size_t write(const std::vector<uint8_t>& data);
    size_t write(const std::string& data);

    void setPort(const std::string& port);
    std::string getPort() const;
    void setTimeout(Timeout& timeout);
    Timeout getTimeout() const;

    // A setter stores the value and applies it at once while the port is open; a value the
    // system refuses is not kept (the previous one stays in force) and the failure is thrown.
    void setBaudrate(uint32_t baudrate);
    uint32_t getBaudrate() const;
    void setBytesize(bytesize_t bytesize);
    bytesize_t getBytesize() const;
    void setParity(parity_t parity);
    parity_t getParity() const;
    void setStopbits(stopbits_t stopbits);
    stopbits_t getStopbits() const;
    void setFlowcontrol(flowcontrol_t flowcontrol);
    flowcontrol_t getFlowcontrol() const;

    void flush();
    void flushInput();
    void flushOutput();
    void sendBreak(int duration);
    void setBreak(bool level = true);
    void setRTS(bool level = true);
    void setDTR(bool level = true);
    bool waitForChange();
    bool getCTS();
    bool getDSR();
    bool getRI();
    bool getCD();

private:
    size_t read_(uint8_t* buffer, size_t size);
    size_t write_(const uint8_t* data, size_t size);

    SerialImpl* pimpl_;
};

// One serial port of the computer.
struct PortInfo
{
    std::string port;        // the device node to open
    std::string description; // what the port is, or "n/a"
    std::string hardwareId;  // "USB VID:PID=vvvv:pppp SNR=..." or "n/a"
};

// The serial ports, in the system's enumeration order. Never throws.
std::vector<PortInfo> list_ports();

// How the listing describes a USB port ("<product> (USB vvvv:pppp)", the common CH340
// adapter named as such) and identifies its device ("n/a" without both ids).
std::string usbPortDescription(const std::string& product, uint16_t vendorId, uint16_t productId);
std::string usbHardwareId(uint16_t vendorId, uint16_t productId, const std::string& serialNumber);

// Tells whether the serial ports may have changed since it was last asked, at almost no
// cost while nothing changes: udev's events for the tty subsystem where udev runs (the
// kernel filters the rest), else one read of the tty class folder's names every
// kFallbackIntervalMs. Ports that make no udev events (pseudo-terminals a user enabled) are
// looked at by their paths at the same interval. Never throws.
class PortChanges
{
public:
    static constexpr float kFallbackIntervalMs = 2000.0f;

    enum class Udev { IfRunning, Never };

    // `classFolder` names the tty devices; `deviceFolder` is where the kernel makes their
    // nodes, watched where udev does not run (tests give folders of their own; an empty or
    // unwatchable device folder leaves the class folder read at intervals).
    explicit PortChanges(std::string classFolder = "/sys/class/tty", Udev udev = Udev::IfRunning,
                         std::string deviceFolder = "/dev");
    ~PortChanges();
    PortChanges(const PortChanges&) = delete;
    PortChanges& operator=(const PortChanges&) = delete;

    using Paths = std::function<std::vector<std::string>()>;

    // `ms` of tick time passed since the last call; `paths`: ports to look at by path, asked
    // only when they are looked at. True at the first call, and whenever a port may have come
    // or gone since the last true.
    bool changed(float ms, const Paths& paths = Paths());
    // Whether udev's events are heard (else the device folder is watched, or the class
    // folder read).
    bool listening() const;
    // Whether the device folder's names coming and going are heard (udev not running).
    bool watchingDevices() const;
    // Tick time until the next look at the class folder and the named paths.
    float msUntilLook() const { return kFallbackIntervalMs - m_sinceLook; }
    // How often the class folder was read; tests read it to see what a quiet system costs.
    uint64_t folderReads() const { return m_folderReads; }

private:
    bool udevSaidSo();
    bool devicesSaidSo();
    bool lookedAtChanged(const Paths& paths);

    std::string m_classFolder;
    struct Monitor;
    std::unique_ptr<Monitor> m_monitor;
    struct DeviceWatch;
    std::unique_ptr<DeviceWatch> m_devices;
    bool m_first = true;
    float m_sinceLook = 0.0f;
    std::vector<std::string> m_names;
    std::vector<std::string> m_presentPaths;
    uint64_t m_folderReads = 0;
};

} // namespace serial
