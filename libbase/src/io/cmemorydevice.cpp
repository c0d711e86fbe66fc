#include "io/cmemorydevice.h"

#include <cstring>

CMemoryDevice::CMemoryDevice(CByteArrayRef* target)
    : m_target(target)
{
}

CByteArray* CMemoryDevice::writableTarget() const
{
    return dynamic_cast<CByteArray*>(m_target);
}

int CMemoryDevice::deviceType() const
{
    return dtMemory;
}

bool CMemoryDevice::open(unsigned int mode)
{
    if (m_open)
        return true;
    m_open = true;
    m_position = 0;
    if ((mode & ReadWrite) == WriteOnly) {
        CByteArray* array = writableTarget();
        if (!array) {
            m_open = false;
            return false;
        }
        array->setSize(0);
    }
    return true;
}

void CMemoryDevice::close()
{
    m_open = false;
}

bool CMemoryDevice::isOpen() const
{
    return m_open;
}

int CMemoryDevice::write(const void* data, int count)
{
    CByteArray* array = writableTarget();
    if (count <= 0 || !array || m_position < 0)
        return 0;
    const uint64_t oldSize = array->getSize();
    const uint64_t end = static_cast<uint64_t>(m_position) + static_cast<uint64_t>(count);
    if (end > oldSize) {
        array->setSize(static_cast<size_t>(end));
        if (array->getSize() != end || !array->getData()) {
            array->setSize(static_cast<size_t>(oldSize));
            return 0;
        }
    } else if (array->getData()) {
        // Make the storage private before writing through the pointer.
        array->setSize(static_cast<size_t>(oldSize));
    }
    if (data)
        std::memcpy(static_cast<char*>(const_cast<void*>(array->getData())) + m_position, data, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int CMemoryDevice::read(void* buffer, int count)
{
    if (count < 1 || !m_target)
        return 0;
    const int64_t total = static_cast<int64_t>(m_target->getSize());
    const int64_t left = total - m_position;
    if (left <= 0)
        return 0;
    if (count > left)
        count = static_cast<int>(left);
    if (buffer)
        std::memcpy(buffer, static_cast<const char*>(m_target->getData()) + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int CMemoryDevice::seek(int64_t position)
{
    const int64_t total = m_target ? static_cast<int64_t>(m_target->getSize()) : 0;
    if (position < 0)
        position = 0;
    m_position = position > total ? total : position;
    return 0;
}

int64_t CMemoryDevice::pos() const
{
    return m_position;
}

uint64_t CMemoryDevice::size() const
{
    return m_target ? m_target->getSize() : 0;
}
