#include "zqimage.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "zqcl.h"
#include "zqimagelist.h"
#include "zqtimer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

int64_t roundUp(int64_t s, int64_t k)
{
    return ((s - 1) / k + 1) * k;
}

} // namespace

int ZQI_BytesPerSample(ZQI_DataFormat format)
{
    switch (format) {
    case ZQIDF_Gray8: case ZQIDF_RGB8: case ZQIDF_RGBA8: case ZQIDF_ARGB8: return 1;
    case ZQIDF_Gray16: case ZQIDF_RGB16: case ZQIDF_RGBA16: case ZQIDF_ARGB16: return 2;
    case ZQIDF_GrayF: case ZQIDF_RGBF: case ZQIDF_RGBAF: return 4;
    default: return 0;
    }
}

int ZQI_Channels(ZQI_DataFormat format)
{
    if (ZQI_BytesPerSample(format) == 0)
        return 0;
    return static_cast<int>(format & 0xF);
}

bool ZQImageInfo_InitWithData(ZQImageInfo* info, int width, int height, int stride, int /*bytesPerSample*/,
                              int channels, bool /*bottomUp*/, void* data, int deleteData)
{
    if (!info)
        return false;
    uint32_t r1 = info->reserved1;
    int32_t r2 = info->reserved2;
    *info = ZQImageInfo{};
    info->reserved1 = r1;
    info->reserved2 = r2;
    info->size = 52;
    if (!data)
        return true;
    info->data = static_cast<uint8_t*>(data);
    info->width = width;
    info->height = height;
    info->stride = stride;
    info->pixelType = 0;
    info->deleteData = deleteData != 0 ? 1 : 0;
    switch (channels) {
    case 0: {
        int bpp = stride / (width > 1 ? width : 1);
        if (bpp == 1 || bpp == 2)
            info->channelCode = 1;
        else if (bpp == 3 || bpp == 6)
            info->channelCode = 2;
        else if (bpp == 4 || bpp == 8)
            info->channelCode = 3;
        else
            return false;
        break;
    }
    case 1: info->channelCode = 1; break;
    case 3: info->channelCode = 2; break;
    case 4: info->channelCode = 3; break;
    default: info->channelCode = 0; break;
    }
    return true;
}

bool ZQImageInfo_InitWithAlpha(ZQImageInfo* info, uint8_t* data, int width, int height)
{
    if (!info)
        return false;
    info->size = 52;
    info->data = data;
    info->width = width;
    info->height = height;
    info->stride = 0;
    info->pixelType = 6;
    info->channelCode = 1;
    info->deleteData = 0;
    info->reserved3 = 0;
    return true;
}

ZQImage::ZQImage()
{
    Init(nullptr, ZQIDF_None, false);
}

ZQImage::ZQImage(ZQImageInfo& info, ZQI_DataFormat format, bool allocate)
{
    Init(&info, format, allocate);
}

ZQImage::~ZQImage()
{
    // The pool is never destroyed, so a borrowed block always has a pool to go back to.
    ZQIList();
    Done();
    FreePixelData();
    m_clImage.reset();
    m_poolBlock.reset();
    m_memoryOwner.reset();
}

void ZQImage::ResetDescription()
{
    m_poolBlock.reset();
    m_data = nullptr;
    m_ownsData = false;
    m_format = ZQIDF_None;
    m_colorSpace = ZQICS_None;
    m_bytesPerSample = 0;
    m_stride = 0;
    m_channels = 0;
    m_pixelSize = 0;
    m_info = ZQImageInfo{};
    m_width = 0;
    m_height = 0;
    m_syncState = 2;
}

bool ZQImage::Init(ZQImageInfo* info, ZQI_DataFormat format, bool allocate)
{
    ZQLockHolder hold(m_lock);
    Done();
    ResetDescription();
    if (!info || (!allocate && !info->data))
        return true;

    m_info = *info;
    int64_t width = info->width;
    int64_t height = info->height;
    int64_t stride = info->stride;

    static const int32_t kFormats8[] = {0, ZQIDF_Gray8, ZQIDF_RGB8, ZQIDF_RGBA8, ZQIDF_ARGB8};
    static const int32_t kFormats16[] = {0, ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16, ZQIDF_ARGB16};
    static const int32_t kFormatsF[] = {0, ZQIDF_GrayF, ZQIDF_RGBF, ZQIDF_RGBAF, ZQIDF_RGBAF};
    const bool codeOk = info->channelCode >= 0 && info->channelCode <= 4;
    int32_t chosen = 0;
    switch (info->pixelType) {
    case 0: chosen = format; break;
    case 2:
    case 10: chosen = codeOk ? kFormats8[info->channelCode] : 0; break;
    case 3: chosen = codeOk ? kFormats16[info->channelCode] : 0; break;
    case 13: chosen = codeOk ? kFormatsF[info->channelCode] : 0; break;
    case 6:
        chosen = info->channelCode == 1 ? ZQIDF_Gray8 : 0;
        stride = width;
        break;
    default: chosen = 0; break;
    }
    if (chosen == 0) {
        ResetDescription();
        return true;
    }
    m_format = static_cast<ZQI_DataFormat>(chosen & ~0xF00);
    m_bytesPerSample = ZQI_BytesPerSample(m_format);
    m_channels = ZQI_Channels(m_format);
    m_pixelSize = m_bytesPerSample * m_channels;

    // Sizes come from callers that may read them from files: an image whose rows or
    // whole buffer cannot be addressed stays empty instead of overflowing the stride.
    constexpr int64_t kMaxStride = std::numeric_limits<int32_t>::max() - 64;
    if (width < 0 || height < 0 || width * std::max<int64_t>(m_pixelSize, 1) > kMaxStride) {
        ResetDescription();
        return true;
    }
    m_width = static_cast<int32_t>(width);
    m_height = static_cast<int32_t>(height);
    if (stride == 0) {
        // A computed row length is rounded up; a given stride describes a real buffer.
        stride = width * m_pixelSize;
        if (m_bytesPerSample == 4)
            stride = roundUp(stride, 16);
        else if (m_bytesPerSample == 1)
            stride = roundUp(stride, 4);
    }
    m_colorSpace = ZQICS_RGB;
    if (m_channels == 0 || m_width <= 0 || m_height <= 0) {
        m_stride = static_cast<int32_t>(stride);
        return true;
    }
    const bool outside = info->pixelType != 0 && info->data;
    if (!outside) {
        // An own buffer is laid out here: a stride that cannot hold a row's pixels
        // (too small or negative) would make rows overlap, so the row length is used.
        if (stride < width * m_pixelSize || stride % m_bytesPerSample != 0)
            stride = roundUp(width * m_pixelSize, m_bytesPerSample == 4 ? 16 : (m_bytesPerSample == 1 ? 4 : 1));
        m_ownsData = true;
        if (!m_memAllocationPolicy)
            stride = roundUp(stride, 64);
        m_stride = static_cast<int32_t>(stride);
        return true;
    }
    if (stride < width * m_pixelSize || stride % m_bytesPerSample != 0 ||
        reinterpret_cast<uintptr_t>(info->data) % static_cast<uintptr_t>(m_bytesPerSample) != 0) {
        // An outside buffer whose rows are shorter than the pixels they must hold, or
        // whose samples would not sit on their natural alignment.
        ResetDescription();
        return true;
    }
    m_ownsData = false;
    m_stride = static_cast<int32_t>(stride);
    m_data = info->data;
    if (info->pixelType == 10) {
        m_data = info->data + (height - 1) * stride;
        m_stride = -m_stride;
    }
    m_syncState = 0;
    return true;
}

bool ZQImage::Done()
{
    ZQLockHolder hold(m_lock);
    if (m_width == 0 || m_height == 0)
        return true;
    FreePixelData();
    if (m_info.deleteData == 1 && m_info.data)
        delete[] m_info.data;
    ResetDescription();
    return true;
}

bool ZQImage::Create(int width, int height, ZQI_DataFormat format, bool requireFormat)
{
    if (width != 0 && height != 0 && m_width == width && m_height == height && (m_format == format || !requireFormat))
        return true;
    ZQImageInfo info;
    info.width = width;
    info.height = height;
    return Init(&info, format, true);
}

bool ZQImage::Create(const ZQImage* other, ZQI_DataFormat format)
{
    if (!other)
        return false;
    if (other->m_width != 0 && other->m_height != 0 && m_width == other->m_width && m_height == other->m_height)
        return true;
    ZQImageInfo info;
    info.width = other->m_width;
    info.height = other->m_height;
    return Init(&info, format == ZQIDF_None ? other->m_format : format, true);
}

bool ZQImage::MoveImage(ZQImage* source, bool keepSourceSettings)
{
    if (!source || source == this)
        return source != nullptr;
    Done();
    ZQLockHolder holdThis(m_lock);
    ZQLockHolder holdSource(source->m_lock);
    const int32_t sourceColorSpace = source->m_colorSpace;
    const bool sourcePolicy = source->m_memAllocationPolicy;
    std::swap(m_format, source->m_format);
    std::swap(m_colorSpace, source->m_colorSpace);
    std::swap(m_data, source->m_data);
    std::swap(m_ownsData, source->m_ownsData);
    std::swap(m_bytesPerSample, source->m_bytesPerSample);
    std::swap(m_stride, source->m_stride);
    std::swap(m_channels, source->m_channels);
    std::swap(m_pixelSize, source->m_pixelSize);
    std::swap(m_info, source->m_info);
    std::swap(m_width, source->m_width);
    std::swap(m_height, source->m_height);
    std::swap(m_syncState, source->m_syncState);
    m_memAllocationPolicy = sourcePolicy;
    m_memoryOwner = std::move(source->m_memoryOwner);
    m_poolBlock = std::move(source->m_poolBlock);
    source->m_memoryOwner.reset();
    source->m_poolBlock.reset();
    source->Done();
    if (keepSourceSettings) {
        source->m_colorSpace = sourceColorSpace;
        source->m_memAllocationPolicy = sourcePolicy;
    }
    return true;
}

void ZQImage::SetMemAllocationPolicy(bool policy)
{
    if (policy == m_memAllocationPolicy)
        return;
    m_memAllocationPolicy = policy;
    if (IsEmpty())
        return;
    ZQImage temp;
    temp.MoveImage(this, true);
    CopyImage(&temp, ZQIDF_None);
}

bool ZQImage::LockData(ZQDataLock lock, double timeout)
{
    const bool cpu = !ZQDataLockHas(lock, ZQDataLock::Gpu);
    const bool read = ZQDataLockHas(lock, ZQDataLock::Read);
    const bool write = ZQDataLockHas(lock, ZQDataLock::Write);
    double firstBlocked = -1.0;
    for (;;) {
        m_lock.Lock();
        const bool blocked = (read && m_writers.load() != 0) || (write && (m_readers.load() != 0 || m_writers.load() != 0));
        if (!blocked) {
            if (cpu) {
                if (!m_data && !PreparePixelData()) {
                    m_lock.Unlock();
                    return false;
                }
                if (read && m_syncState == 1) {
                    ZQCL::ReadZQImage(this, nullptr);
                    m_syncState = 2;
                }
            } else {
                if (read && m_syncState == 0) {
                    ZQCL::WriteZQImage(this, nullptr, ZQDataLockHas(lock, ZQDataLock::GpuSync));
                    m_syncState = 2;
                }
                if (!m_clImage) {
                    m_clImage = ZQCL::CreateCLImage(this);
                    m_syncState = 2;
                }
            }
            if (read)
                ++m_readers;
            if (write)
                ++m_writers;
            m_lock.Unlock();
            return true;
        }
        m_lock.Unlock();
        const double now = ZQTimer::Now();
        if (firstBlocked < 0)
            firstBlocked = now;
        std::this_thread::sleep_for(std::chrono::nanoseconds(1));
        if (now - firstBlocked > timeout)
            return false;
    }
}

bool ZQImage::UnlockData(ZQDataLock lock)
{
    const bool cpu = !ZQDataLockHas(lock, ZQDataLock::Gpu);
    const bool read = ZQDataLockHas(lock, ZQDataLock::Read);
    const bool write = ZQDataLockHas(lock, ZQDataLock::Write);
    ZQLockHolder hold(m_lock);
    // An unlock without its lock (after a LockData that failed) must not drive a count
    // below zero: every later lock of the image would wait for the whole time-out.
    if ((read && m_readers.load() <= 0) || (write && m_writers.load() <= 0)) {
        triggerAssertion("lock held before UnlockData", QR_ASSERT_FUNCTION, __FILE__, __LINE__);
        return false;
    }
    if (read)
        --m_readers;
    if (write) {
        --m_writers;
        m_syncState = cpu ? 0 : 1;
    }
    return true;
}

bool ZQImage::UpdateGPUCopy(bool gpuFlag) const
{
    auto* self = const_cast<ZQImage*>(this);
    const ZQDataLock lock = ZQDataLock::Gpu | ZQDataLock::Read | (gpuFlag ? ZQDataLock::GpuSync : ZQDataLock::None);
    if (!self->LockData(lock, 360000.0))
        return false;
    const bool current = m_syncState == 1 || m_syncState == 2;
    self->UnlockData(lock);
    return current;
}

bool ZQImage::UpdateCPUCopy() const
{
    auto* self = const_cast<ZQImage*>(this);
    if (!self->LockData(ZQDataLock::Read, 360000.0))
        return false;
    const bool current = m_syncState == 0 || m_syncState == 2;
    self->UnlockData(ZQDataLock::Read);
    return current;
}

bool ZQImage::FillInfo(ZQImageInfo* info) const
{
    auto* self = const_cast<ZQImage*>(this);
    if (!info || !self->LockData(ZQDataLock::Read, 360000.0))
        return false;
    uint8_t* p = m_data;
    if (m_stride < 0 && m_data)
        p = m_data + static_cast<std::ptrdiff_t>(m_height - 1) * m_stride;
    const bool ok = ZQImageInfo_InitWithData(info, m_width, m_height, m_stride < 0 ? -m_stride : m_stride,
                                             m_bytesPerSample, m_channels, m_stride < 0, p, 0);
    self->UnlockData(ZQDataLock::Read);
    return ok;
}

ZQI_DataFormat ZQImage::ConvertDataFormat(ZQI_DataFormat format, int bits, int channels)
{
    int32_t f = format;
    if (bits != 0)
        f = (f & ~0xF0) | (((bits / 8) * 16) & 0xF0);
    if (channels != 0)
        f = (f & ~0xF) | (channels & 0xF);
    return static_cast<ZQI_DataFormat>(f);
}

ZQI_DataFormat ZQImage::IncreaseBitDepth(ZQI_DataFormat format, int bits)
{
    const int depth = (format >> 1) & 0x78;
    if (depth >= bits)
        return format;
    int b = bits < 0 ? bits + 7 : bits;
    return static_cast<ZQI_DataFormat>((format & ~0xF0) | ((2 * b) & 0xF0));
}
