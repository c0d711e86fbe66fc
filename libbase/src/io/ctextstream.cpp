#include "io/ctextstream.h"

#include "core/logger.h"
#include "core/assertfunction.h"

#include <string>

CTextStream::CTextStream(CIODevice& device)
    : m_device(device)
{
    if (!device.isOpen())
        triggerAssertion("device.isOpen()", QR_ASSERT_FUNCTION, "src/io/ctextstream", 11);
}

CString CTextStream::readLine()
{
    std::string buffer;
    for (;;) {
        char c = 0;
        if (m_device.read(&c, 1) != 1)
            break;
        if (c == '\r')
            continue;
        if (c == '\n')
            break;
        buffer.push_back(c);
    }
    return CString(buffer.c_str(), static_cast<int>(buffer.size()));
}

CTextStream& CTextStream::operator>>(CString& line)
{
    line = readLine();
    return *this;
}

CTextStream& CTextStream::operator<<(const CString& text)
{
    if (!text.isEmpty())
        m_device.write(text.data(), static_cast<int>(text.dataSize()));
    return *this;
}

CTextStream& CTextStream::operator<<(Manipulator m)
{
    if (m == endl) {
        const char lf = '\n';
        m_device.write(&lf, 1);
    }
    return *this;
}

bool CTextStream::endReached() const
{
    return static_cast<uint64_t>(m_device.pos()) >= m_device.size();
}
