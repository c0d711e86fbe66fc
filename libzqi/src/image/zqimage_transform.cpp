// Flips, transposition, rotations, content comparison and the alpha channel of ZQImage.

#include "zqimage.h"
#include "zqmultithreading.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr double kTimeout = 360000.0;

} // namespace

bool ZQImage::HasTheSameContent(const ZQImage* other) const
{
    if (!other || other->m_width != m_width || other->m_height != m_height || other->m_format != m_format)
        return false;
    if (other == this || IsEmpty())
        return true;
    auto* self = const_cast<ZQImage*>(this);
    auto* that = const_cast<ZQImage*>(other);
    if (!self->LockData(true, true, false, false, kTimeout))
        return false;
    if (!that->LockData(true, true, false, false, kTimeout)) {
        self->UnlockData(true, true, false);
        return false;
    }
    const size_t bytes = static_cast<size_t>(m_width) * m_pixelSize;
    bool same = true;
    for (int y = 0; y < m_height && same; ++y)
        same = std::memcmp(PixelAddress(0, y), other->PixelAddress(0, y), bytes) == 0;
    that->UnlockData(true, true, false);
    self->UnlockData(true, true, false);
    return same;
}
