#include "impl/serial.h"

#include <memory>

#include "impl/unix/unix.h"

namespace serial {

namespace {

// Holds one of the port's two locks for a scope, released on every way out.
template <void (Serial::SerialImpl::*Lock)(), void (Serial::SerialImpl::*Unlock)()>
class ScopedLock
{
public:
    explicit ScopedLock(Serial::SerialImpl* impl) : m_impl(impl) { (m_impl->*Lock)(); }
    ~ScopedLock() { (m_impl->*Unlock)(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Serial::SerialImpl* m_impl;
};

using ScopedReadLock = ScopedLock<&Serial::SerialImpl::readLock, &Serial::SerialImpl::readUnlock>;
using ScopedWriteLock = ScopedLock<&Serial::SerialImpl::writeLock, &Serial::SerialImpl::writeUnlock>;

bool endsWith(const uint8_t* data, size_t count, const std::string& eol)
{
    return count >= eol.size() && std::equal(eol.begin(), eol.end(), data + count - eol.size(),
                                             [](char a, uint8_t b) { return uint8_t(a) == b; });
}

} // namespace

Serial::Serial(const std::string& port, uint32_t baudrate, Timeout timeout, bytesize_t bytesize, parity_t parity,
               stopbits_t stopbits, flowcontrol_t flowcontrol)
    : pimpl_(new SerialImpl(port, baudrate, bytesize, parity, stopbits, flowcontrol))
{
    pimpl_->setTimeout(timeout);
}

Serial::~Serial()
{
    delete pimpl_;
}

void Serial::open() { pimpl_->open(); }
void Serial::close() { pimpl_->close(); }
bool Serial::isOpen() const { return pimpl_->isOpen(); }
size_t Serial::available() { return pimpl_->available(); }
bool Serial::waitReadable() { return pimpl_->waitReadable(pimpl_->getTimeout().readTimeoutConstant); }
void Serial::waitByteTimes(size_t count) { pimpl_->waitByteTimes(count); }

size_t Serial::read_(uint8_t* buffer, size_t size) { return pimpl_->read(buffer, size); }
size_t Serial::write_(const uint8_t* data, size_t size) { return pimpl_->write(data, size); }

size_t Serial::read(uint8_t* buffer, size_t size)
{
    ScopedReadLock lock(pimpl_);
    return read_(buffer, size);
}

size_t Serial::read(std::vector<uint8_t>& buffer, size_t size)
{
    ScopedReadLock lock(pimpl_);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    const size_t got = read_(block.get(), size);
    buffer.insert(buffer.end(), block.get(), block.get() + got);
    return got;
}

size_t Serial::read(std::string& buffer, size_t size)
{
    ScopedReadLock lock(pimpl_);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    const size_t got = read_(block.get(), size);
    buffer.append(reinterpret_cast<const char*>(block.get()), got);
    return got;
}

std::string Serial::read(size_t size)
{
    std::string buffer;
    read(buffer, size);
    return buffer;
}

size_t Serial::readline(std::string& buffer, size_t size, std::string eol)
{
    ScopedReadLock lock(pimpl_);
    std::unique_ptr<uint8_t[]> line(new uint8_t[size]);
    size_t count = 0;
    while (count < size) {
        if (read_(line.get() + count, 1) == 0) {
            break;
        }
        ++count;
        if (endsWith(line.get(), count, eol)) {
            break;
        }
    }
    buffer.append(reinterpret_cast<const char*>(line.get()), count);
    return count;
}

std::string Serial::readline(size_t size, std::string eol)
{
    std::string buffer;
    readline(buffer, size, eol);
    return buffer;
}

std::vector<std::string> Serial::readlines(size_t size, std::string eol)
{
    ScopedReadLock lock(pimpl_);
    std::vector<std::string> lines;
    if (size == 0) {
        return lines;
    }
    std::unique_ptr<uint8_t[]> area(new uint8_t[size]);
    size_t count = 0;
    size_t start = 0;
    auto take = [&](size_t end) {
        lines.emplace_back(reinterpret_cast<const char*>(area.get()) + start, end - start);
        start = end;
    };
    while (true) {
        if (read_(area.get() + count, 1) == 0) {
            if (count > start) {
                take(count);
            }
            break;
        }
        ++count;
        if (endsWith(area.get(), count, eol)) {
            take(count);
        }
        if (count == size) {
            if (count > start) {
                take(count);
            }
            break;
        }
    }
    return lines;
}

size_t Serial::write(const uint8_t* data, size_t size)
{
    ScopedWriteLock lock(pimpl_);
    return write_(data, size);
}

size_t Serial::write(const std::vector<uint8_t>& data)
{
    ScopedWriteLock lock(pimpl_);
    return write_(data.data(), data.size());
}

size_t Serial::write(const std::string& data)
{
    ScopedWriteLock lock(pimpl_);
    return write_(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void Serial::setPort(const std::string& port)
{
    ScopedReadLock rlock(pimpl_);
    ScopedWriteLock wlock(pimpl_);
    const bool wasOpen = pimpl_->isOpen();
    if (wasOpen) {
        pimpl_->close();
    }
    pimpl_->setPort(port);
    if (wasOpen) {
        pimpl_->open();
    }
}

std::string Serial::getPort() const { return pimpl_->getPort(); }
void Serial::setTimeout(Timeout& timeout) { pimpl_->setTimeout(timeout); }
Timeout Serial::getTimeout() const { return pimpl_->getTimeout(); }
void Serial::setBaudrate(uint32_t baudrate) { pimpl_->setBaudrate(baudrate); }
uint32_t Serial::getBaudrate() const { return uint32_t(pimpl_->getBaudrate()); }
void Serial::setBytesize(bytesize_t bytesize) { pimpl_->setBytesize(bytesize); }
bytesize_t Serial::getBytesize() const { return pimpl_->getBytesize(); }
void Serial::setParity(parity_t parity) { pimpl_->setParity(parity); }
parity_t Serial::getParity() const { return pimpl_->getParity(); }
void Serial::setStopbits(stopbits_t stopbits) { pimpl_->setStopbits(stopbits); }
stopbits_t Serial::getStopbits() const { return pimpl_->getStopbits(); }
void Serial::setFlowcontrol(flowcontrol_t flowcontrol) { pimpl_->setFlowcontrol(flowcontrol); }
flowcontrol_t Serial::getFlowcontrol() const { return pimpl_->getFlowcontrol(); }

void Serial::flush()
{
    ScopedReadLock rlock(pimpl_);
    ScopedWriteLock wlock(pimpl_);
    pimpl_->flush();
}

void Serial::flushInput()
{
    ScopedReadLock lock(pimpl_);
    pimpl_->flushInput();
}

void Serial::flushOutput()
{
    ScopedWriteLock lock(pimpl_);
    pimpl_->flushOutput();
}

void Serial::sendBreak(int duration) { pimpl_->sendBreak(duration); }
void Serial::setBreak(bool level) { pimpl_->setBreak(level); }
void Serial::setRTS(bool level) { pimpl_->setRTS(level); }
void Serial::setDTR(bool level) { pimpl_->setDTR(level); }
bool Serial::waitForChange() { return pimpl_->waitForChange(); }
bool Serial::getCTS() { return pimpl_->getCTS(); }
bool Serial::getDSR() { return pimpl_->getDSR(); }
bool Serial::getRI() { return pimpl_->getRI(); }
bool Serial::getCD() { return pimpl_->getCD(); }

} // namespace serial
