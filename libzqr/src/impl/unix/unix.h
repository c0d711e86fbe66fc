#pragma once
// The POSIX side of a serial port: the descriptor, the line settings over the Linux
// terminal interface (any baud rate), and time-limited reads and writes.

#include <ctime>
#include <mutex>
#include <string>

#include "impl/serial.h"

namespace serial {

// A deadline on the monotonic clock.
class MillisecondTimer
{
public:
    explicit MillisecondTimer(uint32_t ms);
    // Milliseconds to the deadline; 0 or negative once it has passed.
    int64_t remaining();
    static timespec timespec_now();

private:
    timespec expiry;
};

timespec timespec_from_ms(uint32_t ms);

class Serial::SerialImpl
{
public:
    SerialImpl(const std::string& port, unsigned long baudrate, bytesize_t bytesize, parity_t parity,
               stopbits_t stopbits, flowcontrol_t flowcontrol);
    virtual ~SerialImpl();

    void open();
    void close();
    bool isOpen() const { return is_open_; }
    size_t available();
    bool waitReadable(uint32_t timeout);
    void waitByteTimes(size_t count);
    size_t read(uint8_t* buf, size_t size);
    size_t write(const uint8_t* data, size_t length);

    void flush();
    void flushInput();
    void flushOutput();
    void sendBreak(int duration);
    void setBreak(bool level);
    void setRTS(bool level);
    void setDTR(bool level);
    bool waitForChange();
    bool getCTS();
    bool getDSR();
    bool getRI();
    bool getCD();

    void setPort(const std::string& port) { port_ = port; }
    std::string getPort() const { return port_; }
    void setTimeout(const Timeout& timeout) { timeout_ = timeout; }
    Timeout getTimeout() const { return timeout_; }
    void setBaudrate(unsigned long baudrate);
    unsigned long getBaudrate() const { return baudrate_; }
    void setBytesize(bytesize_t bytesize);
    bytesize_t getBytesize() const { return bytesize_; }
    void setParity(parity_t parity);
    parity_t getParity() const { return parity_; }
    void setStopbits(stopbits_t stopbits);
    stopbits_t getStopbits() const { return stopbits_; }
    void setFlowcontrol(flowcontrol_t flowcontrol);
    flowcontrol_t getFlowcontrol() const { return flowcontrol_; }
    uint32_t byteTimeNs() const { return byte_time_ns_; }

    void readLock() { read_mutex.lock(); }
    void readUnlock() { read_mutex.unlock(); }
    void writeLock() { write_mutex.lock(); }
    void writeUnlock() { write_mutex.unlock(); }

    // Replaces the call that writes the line settings (tests make it fail); null restores
    // the system call. It gets the descriptor and an opaque settings record.
    using SetAttrHook = int (*)(int fd, const void* settings);
    static void setSetAttrHookForTesting(SetAttrHook hook);
    // The system call itself, for a hook that passes the record on.
    static int systemSetAttr(int fd, const void* settings);

protected:
    void reconfigurePort();

private:
    // Stores a new value, applies it while open, and puts the previous value
    // back when the system (or the check) refuses it.
    template <class T>
    void applySetting(T& field, T value);
    bool modemBit(int bit, const char* operation, const char* what);

    std::string port_;
    int fd_ = -1;
    bool is_open_ = false;
    bool xonxoff_ = false;
    bool rtscts_ = false;
    Timeout timeout_;
    unsigned long baudrate_;
    uint32_t byte_time_ns_ = 0;
    parity_t parity_;
    bytesize_t bytesize_;
    stopbits_t stopbits_;
    flowcontrol_t flowcontrol_;
    std::mutex read_mutex;
    std::mutex write_mutex;
};

} // namespace serial
