#include "io/ciodevice.h"

#include "core/zqerrors.h"

#include <algorithm>
#include <climits>

namespace {
// One device call moves less than 2 GiB; larger reads are made of several calls.
constexpr size_t kMaxChunk = 1u << 30;
} // namespace

CIODevice::~CIODevice() = default;

int CIODevice::deviceType() const
{
    return dtBase;
}

bool CIODevice::open(unsigned int)
{
    return false;
}

void CIODevice::close()
{
}

bool CIODevice::isOpen() const
{
    return false;
}

int CIODevice::write(const void*, int)
{
    return ZQ_ERR_STATE;
}

int CIODevice::read(void*, int)
{
    return ZQ_ERR_STATE;
}

int CIODevice::seek(int64_t)
{
    return ZQ_ERR_STATE;
}

int64_t CIODevice::pos() const
{
    return 0;
}

uint64_t CIODevice::size() const
{
    return 0;
}

int CIODevice::writeByteArray(const CByteArray& bytes)
{
    return write(bytes.getData(), static_cast<int>(bytes.getSize()));
}

uint64_t CIODevice::bytesLeft() const
{
    const uint64_t total = size();
    const int64_t at = pos();
    if (at < 0 || static_cast<uint64_t>(at) >= total)
        return 0;
    return total - static_cast<uint64_t>(at);
}

CByteArray CIODevice::readByteArray(size_t count)
{
    if (count == 0)
        return CByteArray();
    // Never allocate more than the device can still deliver.
    if (count > bytesLeft())
        return CByteArray();

    CByteArray result;
    result.setSize(count);
    if (result.getSize() != count || !result.getData())
        return CByteArray();

    auto* dst = static_cast<char*>(const_cast<void*>(result.getData()));
    size_t done = 0;
    while (done < count) {
        const size_t chunk = std::min(count - done, kMaxChunk);
        const int got = read(dst + done, static_cast<int>(chunk));
        if (got != static_cast<int>(chunk))
            return CByteArray();
        done += chunk;
    }
    return result;
}

CByteArray CIODevice::readAll()
{
    if (!isOpen())
        return CByteArray();
    const uint64_t total = size();
    if (seek(0) != 0)
        return CByteArray();
    if (total > SIZE_MAX)
        return CByteArray();
    return readByteArray(static_cast<size_t>(total));
}

CByteArray CIODevice::readTheRest()
{
    if (!isOpen())
        return CByteArray();
    return readByteArray(static_cast<size_t>(bytesLeft()));
}
