#include "common/cpixelbuffer.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"
#include "io/cfile.h"
#include "io/ciodevice.h"
#include "zqimage.h"
#include "zqimagefile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

constexpr char kMagic[4] = {'P', 'X', 'B', 'R'};
constexpr uint32_t kVersion = 16;
constexpr size_t kHeaderSize = 32;

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool isPowerOfTwoBits(int bitsPerChannel)
{
    return bitsPerChannel == 8 || bitsPerChannel == 16;
}

ZQI_DataFormat zqiFormat(CPixelBuffer::DataFormat format)
{
    switch (format) {
    case CPixelBuffer::dfGray16: return ZQIDF_Gray16;
    case CPixelBuffer::dfRGB8: return ZQIDF_RGB8;
    case CPixelBuffer::dfRGB16: return ZQIDF_RGB16;
    case CPixelBuffer::dfRGBA8: return ZQIDF_RGBA8;
    case CPixelBuffer::dfRGBA16: return ZQIDF_RGBA16;
    default: return ZQIDF_Gray8;
    }
}

// Checks that the five numbers of an image describe `byteCount` bytes: rows long enough for
// their pixels and exactly height rows. All products are 64-bit.
bool numbersMatchBytes(int width, int height, int bpp, int bytesPerLine, int channels, uint64_t byteCount)
{
    if (width == 0 && height == 0 && bpp == 0 && bytesPerLine == 0 && byteCount == 0)
        return true; // the record of an empty buffer
    if (width <= 0 || height <= 0 || bpp <= 0 || bytesPerLine <= 0 || channels <= 0 || channels > 4)
        return false;
    if (bpp % 8 != 0 || bpp / 8 > 8)
        return false;
    if (int64_t(bytesPerLine) < int64_t(width) * (bpp / 8))
        return false;
    return uint64_t(int64_t(bytesPerLine) * int64_t(height)) == byteCount;
}

} // namespace

CPixelBuffer::CPixelBuffer() : d(std::make_shared<CPixelBufferData>()) {}

CPixelBuffer::CPixelBuffer(int width, int height, int bpp, int bytesPerLine, int channels,
                           const CByteArrayRef& data)
    : d(std::make_shared<CPixelBufferData>())
{
    d->width = width;
    d->height = height;
    d->bpp = bpp;
    d->bytesPerLine = bytesPerLine;
    d->channels = channels;
    d->data = CByteArray(data);
}

CPixelBuffer::CPixelBuffer(const ZQImageFile& image) : d(std::make_shared<CPixelBufferData>())
{
    if (!image.isCreated())
        return;
    const int height = image.height();
    const int bytesPerLine = image.bytesPerLine();
    const uint64_t bytes = uint64_t(int64_t(bytesPerLine) * int64_t(height));
    const uint8_t* first = image.scanline(0);
    if (height <= 0 || bytesPerLine <= 0 || first == nullptr || !d->data.setSize(bytes))
        return;
    std::memcpy(d->data.data(), first, bytes);
    d->width = image.width();
    d->height = height;
    d->bpp = image.bytesPerPixel() * 8;
    d->bytesPerLine = bytesPerLine;
    d->channels = image.numChannels();
}

CPixelBuffer::CPixelBuffer(ZQImageFile&& image) : d(std::make_shared<CPixelBufferData>())
{
    const std::shared_ptr<ZQImage> pixels = image.zqImage();
    // Two holders: the file and `pixels`. Rows stored bottom-up, or bytes a caller lent the
    // image, cannot become the buffer's own.
    const bool adoptable = image.isCreated() && pixels.use_count() == 2 && pixels->m_stride > 0
                           && (pixels->m_ownsData || pixels->m_poolBlock || pixels->m_memoryOwner);
    if (!adoptable) {
        *this = CPixelBuffer(static_cast<const ZQImageFile&>(image));
        image = ZQImageFile();
        return;
    }
    const int height = image.height();
    const int bytesPerLine = image.bytesPerLine();
    uint8_t* first = image.scanline(0);
    const int width = image.width();
    const int bpp = image.bytesPerPixel() * 8;
    const int channels = image.numChannels();
    image = ZQImageFile();
    if (height <= 0 || bytesPerLine <= 0 || first == nullptr)
        return;
    d->data = CByteArray::adopt(first, size_t(bytesPerLine) * size_t(height), pixels);
    if (d->data.isEmpty())
        return;
    d->width = width;
    d->height = height;
    d->bpp = bpp;
    d->bytesPerLine = bytesPerLine;
    d->channels = channels;
}

bool CPixelBuffer::create(int width, int height, int bpp, int channels)
{
    if (width == 0 || height == 0 || bpp == 0)
        return false;
    if (width < 0 || height < 0 || bpp < 0)
        return false;
    if (!d || d.use_count() > 1)
        d = d ? std::make_shared<CPixelBufferData>(*d) : std::make_shared<CPixelBufferData>();
    d->channels = channels != 0 ? channels : bpp / 8;
    const int64_t bytesPerLine = int64_t(bpp / 8) * width;
    const int64_t size = bytesPerLine * height;
    if (bytesPerLine <= 0 || bytesPerLine > INT32_MAX || size > INT32_MAX)
        return false;
    CByteArray bytes;
    if (!bytes.setSize(size_t(size)))
        return false;
    std::memset(bytes.data(), 0, size_t(size));
    d->data = bytes;
    d->width = width;
    d->height = height;
    d->bpp = bpp;
    d->bytesPerLine = int(bytesPerLine);
    return true;
}

bool CPixelBuffer::makeCopy(const CPixelBuffer& other)
{
    if (!other.d) {
        d.reset();
        return true;
    }
    d = std::make_shared<CPixelBufferData>(*other.d);
    return false;
}

bool CPixelBuffer::isEmpty() const
{
    return !d || d->width == 0 || d->height == 0 || d->bpp == 0 || d->bytesPerLine == 0 || d->data.isEmpty();
}

int CPixelBuffer::width() const { return d ? d->width : 0; }
int CPixelBuffer::height() const { return d ? d->height : 0; }
int CPixelBuffer::bpp() const { return d ? d->bpp : 0; }
int CPixelBuffer::bytesPerLine() const { return d ? d->bytesPerLine : 0; }
int CPixelBuffer::numChannels() const { return d ? d->channels : 0; }
CByteArrayRef CPixelBuffer::data() const { return d ? CByteArrayRef(d->data) : CByteArrayRef(); }

uint8_t* CPixelBuffer::scanline(int row)
{
    if (isEmpty() || row < 0 || row >= d->height || d->bytesPerLine < 0)
        return nullptr;
    // A buffer made from numbers that do not match its bytes has no such row.
    const uint64_t start = uint64_t(row) * uint64_t(d->bytesPerLine);
    if (start + uint64_t(d->bytesPerLine) > d->data.getSize())
        return nullptr;
    return d->data.data() + start;
}

const uint8_t* CPixelBuffer::scanline(int row) const
{
    return const_cast<CPixelBuffer*>(this)->scanline(row);
}

void CPixelBuffer::setSubImage(int x, int y, const CPixelBuffer& source)
{
    if (isEmpty() || source.isEmpty())
        return;
    if (x >= d->width || y >= d->height || d->bpp != source.bpp() || source.height() <= 0)
        return;
    if (int64_t(x) + source.width() <= 0)
        return;
    const int p = d->bpp / 8;
    const int skip = x < 0 ? -x : 0;
    const int dx = std::max(x, 0);
    const int n = std::min(source.width() - skip, d->width - dx);
    if (n <= 0 || p <= 0)
        return;
    for (int r = 0; r < source.height(); ++r) {
        const int64_t target = int64_t(y) + r;
        if (target < 0)
            continue;
        if (target >= d->height)
            break;
        uint8_t* to = scanline(int(target));
        const uint8_t* from = source.scanline(r);
        // Rows whose numbers do not cover the copy (inconsistent buffers) are left alone.
        if (!to || !from || int64_t(dx + n) * p > d->bytesPerLine
            || int64_t(skip + n) * p > source.bytesPerLine())
            continue;
        std::memmove(to + size_t(dx) * p, from + size_t(skip) * p, size_t(n) * p);
    }
}

CPixelBuffer CPixelBuffer::convertToFormat(DataFormat format) const
{
    if (isEmpty())
        return CPixelBuffer();
    const int bitsPerChannel = d->channels > 0 ? d->bpp / d->channels : 0;
    if (!isPowerOfTwoBits(bitsPerChannel)) {
        triggerAssertion_u("unknonw data type", QR_ASSERT_FUNCTION,
                           "src/common/cpixelbuffer", __LINE__);
        return CPixelBuffer();
    }
    if (!numbersMatchBytes(d->width, d->height, d->bpp, d->bytesPerLine, d->channels, d->data.getSize()))
        return CPixelBuffer();
    IMAGEPARAM param;
    param.width = d->width;
    param.height = d->height;
    param.bytesPerLine = d->bytesPerLine;
    param.channels = d->channels;
    param.bytesPerSample = bitsPerChannel == 8 ? 1 : 2;
    param.planes = 1;
    param.data = d->data.getData();
    param.mode = 1;
    ZQImageFile file;
    if (file.create(param) != 0 || !file.zqImage())
        return CPixelBuffer();
    auto converted = std::make_shared<ZQImage>();
    if (!converted->CopyImage(file.zqImage().get(), zqiFormat(format)))
        return CPixelBuffer();
    return CPixelBuffer(ZQImageFile(std::move(converted)));
}

CPixelBuffer CPixelBuffer::convertToGlFormat() const
{
    const int channels = numChannels();
    if (channels == 4)
        return bpp() == 32 ? *this : convertToFormat(dfRGBA8);
    if (channels == 1 || (channels == 3 && bpp() != 24))
        return convertToFormat(dfRGB8);
    return *this;
}

ZQImageFile CPixelBuffer::toZqImage() const
{
    if (isEmpty()
        || !numbersMatchBytes(d->width, d->height, d->bpp, d->bytesPerLine, d->channels, d->data.getSize()))
        return ZQImageFile();
    IMAGEPARAM param;
    param.width = d->width;
    param.height = d->height;
    param.bytesPerLine = d->bytesPerLine;
    param.channels = d->bpp / 8;
    param.bytesPerSample = 1;
    param.planes = 1;
    param.data = d->data.getData();
    param.mode = 2;
    ZQImageFile file;
    if (file.create(param) != 0)
        return ZQImageFile();
    return file;
}

bool CPixelBuffer::save(CIODevice& device) const
{
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    writeLe32(header + 4, kVersion);
    writeLe32(header + 8, uint32_t(width()));
    writeLe32(header + 12, uint32_t(height()));
    writeLe32(header + 16, uint32_t(bpp()));
    writeLe32(header + 20, uint32_t(bytesPerLine()));
    writeLe32(header + 24, uint32_t(numChannels()));
    const size_t count = d ? d->data.getSize() : 0;
    if (count > UINT32_MAX)
        return false;
    writeLe32(header + 28, uint32_t(count));
    if (device.write(header, int(kHeaderSize)) != int(kHeaderSize))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(count ? d->data.getData() : nullptr);
    size_t done = 0;
    while (done < count) {
        const int chunk = int(std::min<size_t>(count - done, 1 << 30));
        if (device.write(bytes + done, chunk) != chunk)
            return false;
        done += size_t(chunk);
    }
    return true;
}

bool CPixelBuffer::save(const CString& path) const
{
    if (isEmpty())
        return false;
    CFile file(path);
    if (!file.open(CIODevice::WriteOnly))
        return false;
    const bool ok = save(file);
    // Buffered bytes reach the disk at close; a failure there is a failed save too.
    file.close();
    return ok && file.errorCode() == 0;
}

bool CPixelBuffer::load(CIODevice& device)
{
    uint8_t header[kHeaderSize];
    const int got = device.read(header, int(kHeaderSize));
    if (got != int(kHeaderSize) || std::memcmp(header, kMagic, 4) != 0 || readLe32(header + 4) != kVersion) {
        Logger() << QR_LOG_FUNCTION << "not a pixel-buffer record";
        return false;
    }
    const int width = int(readLe32(header + 8));
    const int height = int(readLe32(header + 12));
    const int bpp = int(readLe32(header + 16));
    const int bytesPerLine = int(readLe32(header + 20));
    const int channels = int(readLe32(header + 24));
    const uint32_t count = readLe32(header + 28);
    if (!numbersMatchBytes(width, height, bpp, bytesPerLine, channels, count)) {
        Logger() << QR_LOG_FUNCTION << "record numbers do not match its byte count";
        return false;
    }
    // The bytes must be there before anything is allocated for them.
    const uint64_t total = device.size();
    const int64_t position = device.pos();
    if (position < 0 || uint64_t(position) > total || total - uint64_t(position) < count) {
        Logger() << QR_LOG_FUNCTION << "record truncated";
        return false;
    }
    CByteArray bytes;
    if (count > 0) {
        if (!bytes.setSize(count))
            return false;
        if (device.read(bytes.data(), int(count)) != int(count)) {
            Logger() << QR_LOG_FUNCTION << "record truncated";
            return false;
        }
    }
    if (!d)
        d = std::make_shared<CPixelBufferData>();
    d->width = width;
    d->height = height;
    d->bpp = bpp;
    d->bytesPerLine = bytesPerLine;
    d->channels = channels;
    d->data = bytes;
    return true;
}

bool CPixelBuffer::load(const CString& path)
{
    CFile file(path);
    if (!file.open(CIODevice::ReadOnly))
        return false;
    const bool ok = load(file);
    file.close();
    return ok;
}

bool CPixelBuffer::saveTGA(const CString& path) const
{
    if (isEmpty())
        return false;
    const int components = d->bpp / 8;
    if (components < 1 || components > 4 || d->bpp % 8 != 0
        || !numbersMatchBytes(d->width, d->height, d->bpp, d->bytesPerLine, std::max(d->channels, 1),
                              d->data.getSize()))
        return false;
    // The writer takes tightly packed rows; padded rows are packed first.
    const size_t rowBytes = size_t(d->width) * components;
    const auto* pixels = static_cast<const uint8_t*>(d->data.getData());
    std::vector<uint8_t> packed;
    if (size_t(d->bytesPerLine) != rowBytes) {
        packed.resize(rowBytes * size_t(d->height));
        for (int r = 0; r < d->height; ++r)
            std::memcpy(packed.data() + rowBytes * r, pixels + size_t(d->bytesPerLine) * r, rowBytes);
        pixels = packed.data();
    }
    CFile file(path);
    if (!file.open(CIODevice::WriteOnly))
        return false;
    struct Sink {
        CFile* file;
        bool ok;
    } sink {&file, true};
    const auto write = [](void* context, void* data, int size) {
        auto* s = static_cast<Sink*>(context);
        if (s->ok && s->file->write(data, size) != size)
            s->ok = false;
    };
    const int written = stbi_write_tga_to_func(write, &sink, d->width, d->height, components, pixels);
    file.close();
    return written != 0 && sink.ok && file.errorCode() == 0;
}
