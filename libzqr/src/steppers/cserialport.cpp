#include "steppers/cserialport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

#include "core/logger.h"
#include "core/logfunction.h"
#include "impl/serial.h"

namespace {

void logException(const CString& function, const std::exception& e)
{
    Logger() << function << "Exception occurred:" << e.what();
}

// "USB VID:PID=vvvv:pppp ..." as the port listing writes it.
void parseHardwareId(const std::string& hardwareId, CSerialPort::PortInfo& info)
{
    unsigned vendorId = 0;
    unsigned productId = 0;
    if (std::sscanf(hardwareId.c_str(), "USB VID:PID=%4x:%4x", &vendorId, &productId) == 2) {
        info.vendorId = uint16_t(vendorId);
        info.productId = uint16_t(productId);
    }
}

} // namespace

CSerialPort::CSerialPort(const CString& port, uint32_t baudrate, uint32_t timeout, uint8_t bytesize, Parity parity,
                         StopBits stopbits, FlowControl flowControl)
{
    serial::bytesize_t size = serial::bytesizeEight;
    if (bytesize == 5 || bytesize == 6 || bytesize == 7) {
        size = serial::bytesize_t(bytesize);
    }
    serial::parity_t serialParity = serial::parityEven;
    if (parity == pNone) {
        serialParity = serial::parityNone;
    } else if (parity == pOdd) {
        serialParity = serial::parityOdd;
    }
    serial::stopbits_t stop = serial::stopbitsOne;
    if (stopbits == sbOnePointFive) {
        stop = serial::stopbitsOneAndHalf;
    } else if (stopbits == sbTwo) {
        stop = serial::stopbitsTwo;
    }
    serial::flowcontrol_t flow = serial::flowcontrolNone;
    if (flowControl == fcSoftware) {
        flow = serial::flowcontrolSoftware;
    } else if (flowControl == fcHardware) {
        flow = serial::flowcontrolHardware;
    }
    serial::Timeout limits;
    limits.interByteTimeout = serial::Timeout::max();
    limits.readTimeoutConstant = timeout;
    limits.writeTimeoutConstant = timeout;
    try {
        m_serial = std::make_unique<serial::Serial>(port.toStdString(), baudrate, limits, size, serialParity, stop,
                                                    flow);
    } catch (const std::exception& e) {
        logException(QR_LOG_FUNCTION, e);
    }
}

CSerialPort::~CSerialPort()
{
    close();
}

void CSerialPort::open()
{
    if (!m_serial) {
        return;
    }
    try {
        if (!m_serial->isOpen()) {
            m_serial->open();
        }
    } catch (const std::exception& e) {
        logException(QR_LOG_FUNCTION, e);
    }
}

bool CSerialPort::close()
{
    if (!m_serial || !m_serial->isOpen()) {
        return true;
    }
    try {
        m_serial->close();
        return true;
    } catch (const std::exception& e) {
        logException(QR_LOG_FUNCTION, e);
        return false;
    }
}

bool CSerialPort::isOpen() const
{
    if (!m_serial) {
        return false;
    }
    try {
        return m_serial->isOpen();
    } catch (const std::exception& e) {
        logException(QR_LOG_FUNCTION, e);
        return false;
    }
}

CString CSerialPort::port() const
{
    return m_serial ? CString(m_serial->getPort()) : CString();
}

CByteArray CSerialPort::read(size_t n)
{
    if (!m_serial) {
        m_failed = true;
        return CByteArray();
    }
    try {
        std::vector<uint8_t> buffer;
        buffer.reserve(n);
        m_serial->read(buffer, n);
        // A read that came short waited out its time: either the controller is silent, or
        // the device went and its descriptor does not say so yet. A port whose device node
        // is gone is a failed port, not a silent one.
        m_failed = buffer.size() < n && nodeGone();
        return CByteArray(buffer.data(), buffer.size());
    } catch (const std::exception& e) {
        m_failed = true;
        logException(QR_LOG_FUNCTION, e);
        return CByteArray();
    }
}

CByteArray CSerialPort::read(size_t n, uint32_t timeoutMs)
{
    if (!m_serial) {
        m_failed = true;
        return CByteArray();
    }
    serial::Timeout limits = m_serial->getTimeout();
    const uint32_t own = limits.readTimeoutConstant;
    limits.readTimeoutConstant = timeoutMs;
    m_serial->setTimeout(limits);
    CByteArray got = read(n);
    limits.readTimeoutConstant = own;
    m_serial->setTimeout(limits);
    return got;
}

bool CSerialPort::nodeGone() const
{
    struct stat node = {};
    if (::stat(m_serial->getPort().c_str(), &node) == 0 || errno != ENOENT) {
        return false;
    }
    Logger() << QR_LOG_FUNCTION << "the port's device node is gone:" << port();
    return true;
}

uint32_t CSerialPort::timeoutMs() const
{
    return m_serial ? m_serial->getTimeout().readTimeoutConstant : 0;
}

size_t CSerialPort::write(const CByteArray& data)
{
    return write(data.getData(), data.getSize());
}

size_t CSerialPort::write(const void* data, size_t n)
{
    if (!m_serial) {
        m_failed = true;
        return 0;
    }
    try {
        const size_t written = m_serial->write(static_cast<const uint8_t*>(data), n);
        m_failed = false;
        return written;
    } catch (const std::exception& e) {
        m_failed = true;
        logException(QR_LOG_FUNCTION, e);
        return 0;
    }
}

void CSerialPort::discardInput()
{
    if (!m_serial) {
        return;
    }
    try {
        m_serial->flushInput();
    } catch (const std::exception& e) {
        logException(QR_LOG_FUNCTION, e);
    }
}

std::vector<CSerialPort::PortInfo> CSerialPort::listPorts()
{
    std::vector<PortInfo> ports;
    try {
        for (const serial::PortInfo& entry : serial::list_ports()) {
            PortInfo info;
            info.port = CString(entry.port);
            info.description = CString(entry.description);
            parseHardwareId(entry.hardwareId, info);
            ports.push_back(info);
        }
    } catch (const std::exception& e) {
        Logger() << QR_LOG_FUNCTION
                 << "Exception occurred: " << e.what();
    }
    return ports;
}

std::vector<CSerialPort::PortInfo> CSerialPort::listPortsWith(const std::vector<CString>& named)
{
    std::vector<PortInfo> ports = listPorts();
    for (const CString& path : named) {
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.port == path; });
        struct stat st {};
        if (listed || path.isEmpty() || ::stat(path.data(), &st) != 0 || !S_ISCHR(st.st_mode)) {
            continue;
        }
        PortInfo info;
        info.port = path;
        info.description = CString("n/a");
        ports.push_back(info);
    }
    return ports;
}
