#pragma once
// The process-wide pool of pixel buffers. Freed buffers stay in pool images and are lent
// to new images of about the same byte size; the free ones are kept to about 1/64 of the
// physical memory, the least recently used dropped first.

#include "zqlock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class ZQImage;

class ZQImageList {
public:
    // One pool image; it is free while the pool holds the only reference to it.
    struct Entry {
        std::shared_ptr<ZQImage> image;
        uint64_t size = 0;  // absolute stride times height of the pool image
        double lastUse = 0; // ZQTimer::Now of its last lending
    };

    // The limit from this machine's processors and physical memory.
    ZQImageList();
    ~ZQImageList();
    ZQImageList(const ZQImageList&) = delete;
    ZQImageList& operator=(const ZQImageList&) = delete;

    // 0 (the pool off) for fewer than 5 processors with under 4096 MB, otherwise one
    // sixty-fourth of the memory in whole mebibytes.
    static uint64_t CacheLimitFor(int processors, uint64_t megabytes);

    // A pool image whose buffer can serve `image` (a free one of s to 1.2 s bytes, or a
    // new one); empty when the pool is off or no buffer could be made.
    std::shared_ptr<ZQImage> GetImage(const ZQImage* image);
    // Takes a lent buffer back from a borrowing image and releases the image's reference.
    void ReturnBlock(std::shared_ptr<ZQImage>& block);
    // Drops the least recently used free entries while the free bytes exceed the limit,
    // down to 80 % of it.
    void ClearCache();

    std::atomic<uint64_t> m_cachedBytes{0}; // bytes of the free entries
    std::atomic<uint64_t> m_cacheLimit{0};  // 0 turns the pool off
    ZQLock m_lock;                          // guards the entries
    std::multimap<uint64_t, Entry> m_entries;
};

// The process-wide pool. It is made on first use and never destroyed, so it outlives every
// image, static ones included.
ZQImageList& ZQIList();

// Allocation function for private pixel buffers; tests give one that fails. Null restores
// the default (malloc).
using ZQPixelAllocFunction = void* (*)(size_t bytes);
void ZQI_SetPixelAllocatorForTesting(ZQPixelAllocFunction allocate);
