// The line settings go through the kernel's termios2 record (TCGETS2/TCSETS2), which takes
// any baud rate with BOTHER; <termios.h> is therefore not included here, its structure
// clashes with the kernel's.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>

#include "impl/unix/unix.h"

namespace serial {

#define THROW_IO_ERRNO(err) throw IOException(__FILE__, __LINE__, (err))
#define THROW_IO_TEXT(text) throw IOException(__FILE__, __LINE__, (text))

namespace {

std::atomic<Serial::SerialImpl::SetAttrHook> g_setAttrHook{nullptr};

int setAttr(int fd, const termios2& tio)
{
    if (Serial::SerialImpl::SetAttrHook hook = g_setAttrHook.load()) {
        return hook(fd, &tio);
    }
    return ::ioctl(fd, TCSETS2, &tio);
}

std::string errorText(int err)
{
    char buffer[256] = {};
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(err, buffer, sizeof(buffer));
    return text ? text : "";
}

[[noreturn]] void throwIoctl(const char* what, int err)
{
    std::ostringstream text;
    text << what << err << " " << errorText(err);
    const std::string s = text.str();
    throw SerialException(s.c_str());
}

// Waits on one descriptor; poll's result (-1 with errno set, 0 on time-out, >0 ready).
int pollOne(int fd, short events, int64_t ms)
{
    pollfd p{fd, events, 0};
    const int wait = ms <= 0 ? 0 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms));
    return ::poll(&p, 1, wait);
}

// The code of a rate the terminal interface names, BOTHER for any other.
tcflag_t standardBaudCode(unsigned long baud)
{
    static const struct
    {
        unsigned long rate;
        tcflag_t code;
    } table[] = {
        {0, B0}, {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
        {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& entry : table) {
        if (entry.rate == baud) {
            return entry.code;
        }
    }
    return BOTHER;
}

void sleepNs(uint64_t ns)
{
    timespec t{time_t(ns / 1000000000ull), long(ns % 1000000000ull)};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

} // namespace

// -------------------------------------------------------------------------------------
// Deadlines

timespec timespec_from_ms(uint32_t ms)
{
    timespec t;
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long(ms % 1000) * 1000000;
    return t;
}

MillisecondTimer::MillisecondTimer(uint32_t ms) : expiry(timespec_now())
{
    int64_t nsec = int64_t(expiry.tv_nsec) + int64_t(ms) * 1000000;
    expiry.tv_sec += time_t(nsec / 1000000000);
    expiry.tv_nsec = long(nsec % 1000000000);
}

int64_t MillisecondTimer::remaining()
{
    const timespec now = timespec_now();
    int64_t millis = int64_t(expiry.tv_sec - now.tv_sec) * 1000;
    millis += (int64_t(expiry.tv_nsec) - int64_t(now.tv_nsec)) / 1000000;
    return millis;
}

timespec MillisecondTimer::timespec_now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// -------------------------------------------------------------------------------------
// The port

Serial::SerialImpl::SerialImpl(const std::string& port, unsigned long baudrate, bytesize_t bytesize,
                               parity_t parity, stopbits_t stopbits, flowcontrol_t flowcontrol)
    : port_(port), baudrate_(baudrate), parity_(parity), bytesize_(bytesize), stopbits_(stopbits),
      flowcontrol_(flowcontrol)
{
    if (!port_.empty()) {
        open();
    }
}

Serial::SerialImpl::~SerialImpl()
{
    // A failing close cannot be reported from here; the descriptor is given up either way.
    try {
        close();
    } catch (const std::exception&) {
    }
}

int Serial::SerialImpl::systemSetAttr(int fd, const void* settings)
{
    return ::ioctl(fd, TCSETS2, settings);
}

void Serial::SerialImpl::setSetAttrHookForTesting(SetAttrHook hook)
{
    g_setAttrHook.store(hook);
}

void Serial::SerialImpl::open()
{
    if (port_.empty()) {
        throw std::invalid_argument("Empty port is invalid.");
    }
    if (is_open_) {
        throw SerialException("Serial port already open.");
    }
    while (true) {
        fd_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ != -1) {
            break;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err == ENFILE || err == EMFILE) {
            THROW_IO_TEXT("Too many file handles open.");
        }
        THROW_IO_ERRNO(err);
    }
    try {
        reconfigurePort();
        // One program at a time on a rail's line: a second open of the node is refused.
        if (::ioctl(fd_, TIOCEXCL) == -1) {
            THROW_IO_ERRNO(errno);
        }
    } catch (...) {
        // The port was never marked open; do not leak its descriptor.
        ::close(fd_);
        fd_ = -1;
        throw;
    }
    is_open_ = true;
}

void Serial::SerialImpl::close()
{
    if (!is_open_) {
        return;
    }
    if (fd_ != -1) {
        // The exclusive mark belongs to the terminal, not to this descriptor: it would stay
        // while any other descriptor holds the line and refuse our own next open.
        ::ioctl(fd_, TIOCNXCL);
        if (::close(fd_) != 0 && errno != EINTR) {
            THROW_IO_ERRNO(errno);
        }
        fd_ = -1;
    }
    is_open_ = false;
}

void Serial::SerialImpl::reconfigurePort()
{
    if (fd_ == -1) {
        THROW_IO_TEXT("Invalid file descriptor, is the serial port open?");
    }
    termios2 options{};
    if (::ioctl(fd_, TCGETS2, &options) == -1) {
        THROW_IO_TEXT("::tcgetattr");
    }

    options.c_cflag |= (CLOCAL | CREAD);
    options.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    options.c_oflag &= ~tcflag_t(OPOST);
    options.c_iflag &= ~tcflag_t(INLCR | IGNCR | ICRNL | IGNBRK | PARMRK);

    // A rate the terminal interface names keeps its code, so that every tool reads it back;
    // any other rate goes in as an explicit speed (BOTHER), all in the one record written.
    options.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    const tcflag_t code = standardBaudCode(baudrate_);
    options.c_cflag |= code | (code << IBSHIFT);
    options.c_ispeed = speed_t(baudrate_);
    options.c_ospeed = speed_t(baudrate_);

    options.c_cflag &= ~tcflag_t(CSIZE);
    switch (bytesize_) {
    case bytesizeFive: options.c_cflag |= CS5; break;
    case bytesizeSix: options.c_cflag |= CS6; break;
    case bytesizeSeven: options.c_cflag |= CS7; break;
    case bytesizeEight: options.c_cflag |= CS8; break;
    default: throw std::invalid_argument("invalid char len");
    }
    switch (stopbits_) {
    case stopbitsOne: options.c_cflag &= ~tcflag_t(CSTOPB); break;
    case stopbitsTwo:
    case stopbitsOneAndHalf: options.c_cflag |= CSTOPB; break;
    default: throw std::invalid_argument("invalid stop bit");
    }
    options.c_iflag &= ~tcflag_t(INPCK | ISTRIP);
    switch (parity_) {
    case parityNone: options.c_cflag &= ~tcflag_t(PARENB | PARODD); break;
    case parityOdd: options.c_cflag |= (PARENB | PARODD); break;
    case parityEven:
        options.c_cflag &= ~tcflag_t(PARODD);
        options.c_cflag |= PARENB;
        break;
    case parityMark:
    case paritySpace: throw std::invalid_argument("OS does not support mark or space parity");
    default: throw std::invalid_argument("invalid parity");
    }
    if (flowcontrol_ == flowcontrolNone) {
        xonxoff_ = false;
        rtscts_ = false;
    } else if (flowcontrol_ == flowcontrolSoftware) {
        xonxoff_ = true;
        rtscts_ = false;
    } else if (flowcontrol_ == flowcontrolHardware) {
        xonxoff_ = false;
        rtscts_ = true;
    }
    if (xonxoff_) {
        options.c_iflag |= (IXON | IXOFF);
    } else {
        options.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    }
    if (rtscts_) {
        options.c_cflag |= CRTSCTS;
    } else {
        options.c_cflag &= ~tcflag_t(CRTSCTS);
    }
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;

    // A refused setting is an error the caller must see; the line keeps its old settings.
    if (setAttr(fd_, options) == -1) {
        THROW_IO_ERRNO(errno);
    }

    if (baudrate_ == 0) {
        byte_time_ns_ = 0;
        return;
    }
    const uint32_t bitTimeNs = uint32_t(1000000000ull / baudrate_);
    uint64_t byteTime = uint64_t(bitTimeNs) * (1 + uint32_t(bytesize_));
    if (parity_ == parityOdd || parity_ == parityEven) {
        byteTime += bitTimeNs;
    }
    if (stopbits_ == stopbitsOneAndHalf) {
        byteTime += bitTimeNs + bitTimeNs / 2;
    } else {
        byteTime += uint64_t(bitTimeNs) * uint32_t(stopbits_);
    }
    byte_time_ns_ = uint32_t(byteTime);
}

template <class T>
void Serial::SerialImpl::applySetting(T& field, T value)
{
    const T previous = field;
    field = value;
    if (!is_open_) {
        return;
    }
    try {
        reconfigurePort();
    } catch (...) {
        field = previous;
        throw;
    }
}

void Serial::SerialImpl::setBaudrate(unsigned long baudrate) { applySetting(baudrate_, baudrate); }
void Serial::SerialImpl::setBytesize(bytesize_t bytesize) { applySetting(bytesize_, bytesize); }
void Serial::SerialImpl::setParity(parity_t parity) { applySetting(parity_, parity); }
void Serial::SerialImpl::setStopbits(stopbits_t stopbits) { applySetting(stopbits_, stopbits); }
void Serial::SerialImpl::setFlowcontrol(flowcontrol_t flowcontrol) { applySetting(flowcontrol_, flowcontrol); }

size_t Serial::SerialImpl::available()
{
    if (!is_open_) {
        return 0;
    }
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) == -1) {
        THROW_IO_ERRNO(errno);
    }
    return size_t(count < 0 ? 0 : count);
}

bool Serial::SerialImpl::waitReadable(uint32_t timeout)
{
    const int r = pollOne(fd_, POLLIN, timeout);
    if (r < 0) {
        if (errno == EINTR) {
            return false;
        }
        THROW_IO_ERRNO(errno);
    }
    return r > 0;
}

void Serial::SerialImpl::waitByteTimes(size_t count)
{
    sleepNs(uint64_t(byte_time_ns_) * count);
}

size_t Serial::SerialImpl::read(uint8_t* buf, size_t size)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::read");
    }
    size_t bytes_read = 0;
    const uint32_t total_timeout_ms =
        timeout_.readTimeoutConstant + timeout_.readTimeoutMultiplier * uint32_t(size);
    MillisecondTimer total_timeout(total_timeout_ms);

    {
        const ssize_t got = ::read(fd_, buf, size);
        if (got > 0) {
            bytes_read = size_t(got);
        }
    }
    while (bytes_read < size) {
        const int64_t timeout_remaining_ms = total_timeout.remaining();
        if (timeout_remaining_ms <= 0) {
            break;
        }
        const uint32_t timeout = uint32_t(
            std::min<int64_t>(timeout_remaining_ms, int64_t(timeout_.interByteTimeout)));
        if (waitReadable(timeout)) {
            if (size > 1 && timeout_.interByteTimeout == Timeout::max()) {
                const size_t waiting = available();
                if (waiting + bytes_read < size) {
                    waitByteTimes(size - (waiting + bytes_read));
                }
            }
            const ssize_t got = ::read(fd_, buf + bytes_read, size - bytes_read);
            if (got < 1) {
                throw SerialException("device reports readiness to read but returned no data "
                                      "(device disconnected?)");
            }
            bytes_read += size_t(got);
        }
    }
    return bytes_read;
}

size_t Serial::SerialImpl::write(const uint8_t* data, size_t length)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::write");
    }
    const uint32_t total_timeout_ms =
        timeout_.writeTimeoutConstant + timeout_.writeTimeoutMultiplier * uint32_t(length);
    MillisecondTimer total_timeout(total_timeout_ms);
    if (length == 0) {
        return 0;
    }
    size_t bytes_written = 0;
    bool first_iteration = true;
    while (bytes_written < length) {
        int64_t timeout_remaining_ms = total_timeout.remaining();
        if (!first_iteration && timeout_remaining_ms <= 0) {
            break;
        }
        first_iteration = false;
        if (timeout_remaining_ms < 0) {
            timeout_remaining_ms = 0;
        }
        const int r = pollOne(fd_, POLLOUT, timeout_remaining_ms);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            THROW_IO_ERRNO(errno);
        }
        if (r == 0) {
            break;
        }
        const ssize_t got = ::write(fd_, data + bytes_written, length - bytes_written);
        if (got < 1) {
            throw SerialException("device reports readiness to write but returned no data "
                                  "(device disconnected?)");
        }
        bytes_written += size_t(got);
    }
    return bytes_written;
}

void Serial::SerialImpl::flush()
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::flush");
    }
    ::ioctl(fd_, TCSBRK, 1); // waits until the output has gone out
}

void Serial::SerialImpl::flushInput()
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::flushInput");
    }
    ::ioctl(fd_, TCFLSH, TCIFLUSH);
}

void Serial::SerialImpl::flushOutput()
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::flushOutput");
    }
    ::ioctl(fd_, TCFLSH, TCOFLUSH);
}

void Serial::SerialImpl::sendBreak(int duration)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::sendBreak");
    }
    // The break length in the unit of tcsendbreak, as that call turns it into tenths of a
    // second.
    const int units = duration / 4;
    if (units <= 0) {
        ::ioctl(fd_, TCSBRK, 0);
    } else {
        ::ioctl(fd_, TCSBRKP, (units + 99) / 100);
    }
}

void Serial::SerialImpl::setBreak(bool level)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::setBreak");
    }
    if (level) {
        if (::ioctl(fd_, TIOCSBRK) == -1) {
            throwIoctl("setBreak failed on a call to ioctl(TIOCSBRK): ", errno);
        }
    } else if (::ioctl(fd_, TIOCCBRK) == -1) {
        throwIoctl("setBreak failed on a call to ioctl(TIOCCBRK): ", errno);
    }
}

void Serial::SerialImpl::setRTS(bool level)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::setRTS");
    }
    int command = TIOCM_RTS;
    if (level) {
        if (::ioctl(fd_, TIOCMBIS, &command) == -1) {
            throwIoctl("setRTS failed on a call to ioctl(TIOCMBIS): ", errno);
        }
    } else if (::ioctl(fd_, TIOCMBIC, &command) == -1) {
        throwIoctl("setRTS failed on a call to ioctl(TIOCMBIC): ", errno);
    }
}

void Serial::SerialImpl::setDTR(bool level)
{
    if (!is_open_) {
        throw PortNotOpenedException("Serial::setDTR");
    }
    int command = TIOCM_DTR;
    if (level) {
        if (::ioctl(fd_, TIOCMBIS, &command) == -1) {
            throwIoctl("setDTR failed on a call to ioctl(TIOCMBIS): ", errno);
        }
    } else if (::ioctl(fd_, TIOCMBIC, &command) == -1) {
        throwIoctl("setDTR failed on a call to ioctl(TIOCMBIC): ", errno);
    }
}

bool Serial::SerialImpl::waitForChange()
{
    while (is_open_) {
        int status = 0;
        if (::ioctl(fd_, TIOCMGET, &status) == -1) {
            throwIoctl("waitForChange failed on a call to ioctl(TIOCMGET): ", errno);
        }
        if (status & (TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD)) {
            return true;
        }
        sleepNs(1000000);
    }
    return false;
}

bool Serial::SerialImpl::modemBit(int bit, const char* operation, const char* what)
{
    if (!is_open_) {
        throw PortNotOpenedException(operation);
    }
    int status = 0;
    if (::ioctl(fd_, TIOCMGET, &status) == -1) {
        throwIoctl(what, errno);
    }
    return (status & bit) != 0;
}

bool Serial::SerialImpl::getCTS()
{
    return modemBit(TIOCM_CTS, "Serial::getCTS", "getCTS failed on a call to ioctl(TIOCMGET): ");
}

bool Serial::SerialImpl::getDSR()
{
    return modemBit(TIOCM_DSR, "Serial::getDSR", "getDSR failed on a call to ioctl(TIOCMGET): ");
}

bool Serial::SerialImpl::getRI()
{
    return modemBit(TIOCM_RI, "Serial::getRI", "getRI failed on a call to ioctl(TIOCMGET): ");
}

bool Serial::SerialImpl::getCD()
{
    return modemBit(TIOCM_CD, "Serial::getCD", "getCD failed on a call to ioctl(TIOCMGET): ");
}

// -------------------------------------------------------------------------------------
// Exceptions

SerialException::SerialException(const char* description)
    : m_what(std::string("SerialException ") + description + " failed.")
{
}

PortNotOpenedException::PortNotOpenedException(const char* description)
    : m_what(std::string("PortNotOpenedException ") + description + " failed.")
{
}

IOException::IOException(std::string file, int line, int errnum)
    : m_file(std::move(file)), m_line(line), m_errno(errnum)
{
    std::ostringstream text;
    text << "IO Exception (" << errnum << "): " << errorText(errnum) << ", file " << m_file << ", line " << m_line
         << ".";
    m_what = text.str();
}

IOException::IOException(std::string file, int line, const char* description)
    : m_file(std::move(file)), m_line(line)
{
    std::ostringstream text;
    text << "IO Exception: " << description << ", file " << m_file << ", line " << m_line << ".";
    m_what = text.str();
}

} // namespace serial
