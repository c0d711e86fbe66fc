// Where an image's pixels live: a block borrowed from the pool, or a private buffer
// aligned to 64 bytes whose allocation address sits in the 8 bytes before it.

#include "zqcl.h"
#include "zqimage.h"
#include "zqimagelist.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

constexpr size_t kAllocationExtra = 72; // room for the alignment and the stored address

std::atomic<ZQPixelAllocFunction> g_allocate{nullptr};

// New buffers are first written one at a time across the process.
std::mutex& firstWriteMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

uint64_t bufferBytes(const ZQImage& image)
{
    const int64_t stride = image.m_stride < 0 ? -static_cast<int64_t>(image.m_stride) : image.m_stride;
    return static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.m_height);
}

// The lowest address of the rows, wherever row 0 lies.
uint8_t* lowestRow(const ZQImage& image)
{
    if (image.m_stride >= 0)
        return image.m_data;
    return image.m_data + static_cast<std::ptrdiff_t>(image.m_height - 1) * image.m_stride;
}

} // namespace

void ZQI_SetPixelAllocatorForTesting(ZQPixelAllocFunction allocate)
{
    g_allocate = allocate;
}

bool ZQImage::PreparePixelData()
{
    if (m_width == 0 || m_height == 0 || m_channels == 0)
        return true; // nothing to hold: an empty image, or a format without channels
    if (m_data)
        FreePixelData();
    std::shared_ptr<ZQImage> block = ZQIList().GetImage(this);
    if (!block)
        return AllocatePixelData();
    m_poolBlock = block;
    m_memoryOwner = block->m_memoryOwner;
    m_data = block->m_data;
    m_ownsData = false;
    // A lent block still holds the pixels of the image that used it last.
    if (!m_skipNextClear)
        std::memset(lowestRow(*this), 0, bufferBytes(*this));
    m_skipNextClear = false;
    return true;
}

bool ZQImage::AllocatePixelData()
{
    const bool clear = !m_skipNextClear;
    m_skipNextClear = false;
    if (m_height < 1 || m_stride == 0)
        return false;
    const uint64_t bytes = bufferBytes(*this);
    if (!ZQCL::IsAvailable()) {
        void* allocation = nullptr;
        if (bytes <= std::numeric_limits<size_t>::max() - kAllocationExtra) {
            const ZQPixelAllocFunction allocate = g_allocate.load();
            allocation = allocate ? allocate(bytes + kAllocationExtra) : std::malloc(bytes + kAllocationExtra);
        }
        if (!allocation) {
            Done();
            return false;
        }
        auto* buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(allocation) + 71) & ~uintptr_t(63));
        std::memcpy(buffer - 8, &allocation, sizeof allocation);
        m_data = buffer;
        if (m_stride < 0)
            m_data = buffer + static_cast<std::ptrdiff_t>(m_height - 1) * -static_cast<std::ptrdiff_t>(m_stride);
        m_ownsData = true;
    }
    if (!m_data) {
        Done();
        return false;
    }
    // The whole buffer starts cleared, so no operation ever reads undefined bytes; unless
    // its writer fills every byte itself.
    if (!clear)
        return true;
    std::lock_guard<std::mutex> hold(firstWriteMutex());
    std::memset(lowestRow(*this), 0, bytes);
    return true;
}

bool ZQImage::FreePixelData()
{
    if (m_poolBlock) {
        ZQIList().ReturnBlock(m_poolBlock);
        // The block may be lent again at once: this image keeps no way into it.
        m_data = nullptr;
    }
    if (m_ownsData && m_data) {
        if (!m_memoryOwner) {
            void* allocation = nullptr;
            std::memcpy(&allocation, lowestRow(*this) - 8, sizeof allocation);
            std::free(allocation);
        }
        m_data = nullptr;
        m_ownsData = false;
    }
    return true;
}
