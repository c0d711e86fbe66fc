#include "zqimagelist.h"

#include "zqimage.h"
#include "zqmultithreading.h"
#include "zqtimer.h"
#include "zqutils.h"

#include <cstdlib>
#include <vector>

namespace {

uint64_t poolBytes(const ZQImage& image)
{
    const int64_t stride = image.m_stride < 0 ? -static_cast<int64_t>(image.m_stride) : image.m_stride;
    return static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.m_height > 0 ? image.m_height : 0);
}

} // namespace

ZQImageList::ZQImageList()
    : m_cacheLimit(CacheLimitFor(ZQMultiThreading::GetNumberOfProcessors(false), TotalPhysicalMemory()))
{
}

ZQImageList::~ZQImageList() = default;

uint64_t ZQImageList::CacheLimitFor(int processors, uint64_t megabytes)
{
    if (processors < 5 && megabytes < 4096)
        return 0;
    return (megabytes / 64) * 1048576;
}

std::shared_ptr<ZQImage> ZQImageList::GetImage(const ZQImage* image)
{
    if (m_cacheLimit.load() == 0 || !image)
        return {};
    const uint64_t s = poolBytes(*image);
    if (s == 0)
        return {};
    const uint64_t max = s * 12 / 10;
    {
        ZQLockHolder hold(m_lock);
        for (auto it = m_entries.lower_bound(s); it != m_entries.end() && it->first <= max; ++it) {
            if (it->second.image.use_count() == 1) {
                it->second.lastUse = ZQTimer::Now();
                m_cachedBytes -= it->second.size;
                return it->second.image;
            }
        }
    }
    // A new pool image with the requester's own stride, so its rows fit the requester.
    auto block = std::make_shared<ZQImage>();
    const int64_t stride = image->m_stride < 0 ? -static_cast<int64_t>(image->m_stride) : image->m_stride;
    block->SetMemAllocationPolicy(image->m_memAllocationPolicy || stride % 64 != 0);
    ZQImageInfo info;
    info.width = image->m_width;
    info.height = image->m_height;
    info.stride = static_cast<int32_t>(stride);
    block->Init(&info, image->m_format, true);
    // A block without a buffer, or one too small for the requester, is never lent.
    if (!block->AllocatePixelData() || !block->m_data || poolBytes(*block) < s)
        return {};
    const uint64_t size = poolBytes(*block);
    ZQLockHolder hold(m_lock);
    m_entries.emplace(size, Entry{block, size, ZQTimer::Now()});
    return block;
}

void ZQImageList::ReturnBlock(std::shared_ptr<ZQImage>& block)
{
    if (!block)
        return;
    bool tooMuch = false;
    {
        ZQLockHolder hold(m_lock);
        if (block.use_count() == 2) {
            m_cachedBytes += poolBytes(*block);
            tooMuch = m_cachedBytes.load() > m_cacheLimit.load();
        }
        block.reset();
    }
    if (tooMuch)
        ClearCache();
}

void ZQImageList::ClearCache()
{
    if (m_cachedBytes.load() <= m_cacheLimit.load())
        return;
    std::vector<std::shared_ptr<ZQImage>> dropped;
    {
        ZQLockHolder hold(m_lock);
        std::multimap<double, Entry> byAge;
        for (auto& [size, entry] : m_entries)
            byAge.emplace(entry.lastUse, std::move(entry));
        m_entries.clear();
        const uint64_t target = m_cacheLimit.load() * 80 / 100;
        for (auto& [time, entry] : byAge) {
            if (entry.image.use_count() == 1 && m_cachedBytes.load() > target) {
                m_cachedBytes -= entry.size;
                dropped.push_back(std::move(entry.image));
            } else {
                m_entries.emplace(entry.size, std::move(entry));
            }
        }
    }
    // The dropped pool images free their buffers outside the pool's lock.
    dropped.clear();
}

ZQImageList& ZQIList()
{
    static ZQImageList* pool = new ZQImageList;
    return *pool;
}
