#include "sources/cpb_thumbnailmaker.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "zqimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads the file whole; false when it cannot be read or is larger than `limit`.
bool readWholeFile(const CString& path, uint64_t limit, CByteArray& out)
{
    const int fd = ::open(path.toStdString().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= limit;
    if (ok)
        ok = out.setSize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < size_t(st.st_size)) {
        const ssize_t n = ::read(fd, out.data() + done, size_t(st.st_size) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ::close(fd);
    return ok;
}

bool sizeAllowed(const CSizex<int>& size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= CPB_ThumbnailMaker::kLargestSourceSide
           && size.height() <= CPB_ThumbnailMaker::kLargestSourceSide
           && int64_t(size.width()) * size.height() <= CPB_ThumbnailMaker::kLargestSourcePixels;
}

// The size a PNG's header states; empty when the bytes are no PNG.
CSizex<int> pngSizeOf(const CByteArray& bytes)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto* b = static_cast<const uint8_t*>(bytes.getData());
    if (bytes.getSize() < 24 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return CSizex<int>();
    const auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
    const uint32_t w = be32(b + 16), h = be32(b + 20);
    if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX))
        return CSizex<int>(INT32_MAX, INT32_MAX);
    return CSizex<int>(int(w), int(h));
}

CSizex<int> jpegSizeOf(const CByteArray& bytes)
{
    return ZQImageFile::jpegImageSize(CByteArrayRef(bytes.getData(), bytes.getSize()));
}

// True when `small` is `large` scaled down, each side within a pixel of the exact scale.
bool sameShape(const CSizex<int>& small, const CSizex<int>& large)
{
    const int64_t cross = int64_t(small.width()) * large.height() - int64_t(small.height()) * large.width();
    return std::abs(cross) <= int64_t(std::max(large.width(), large.height()));
}

template <class T>
T fromSum(double sum, double count)
{
    if constexpr (std::is_floating_point_v<T>)
        return T(sum / count);
    else
        return T(std::lround(sum / count));
}

// Box-filters rows [y0, y1) x columns [x0, x1) of every channel. The source is read one
// row at a time into per-column sums, so the work is one pass over the source.
template <class T>
void shrinkSamples(const ZQImage& src, ZQImage& dst, int channels)
{
    const int sw = src.m_width, sh = src.m_height, dw = dst.m_width, dh = dst.m_height;
    std::vector<double> columnSums(size_t(sw) * size_t(channels));
    std::vector<int> xStart(size_t(dw) + 1);
    for (int x = 0; x <= dw; ++x)
        xStart[size_t(x)] = int(int64_t(x) * sw / dw);
    for (int y = 0; y < dh; ++y) {
        const int y0 = int(int64_t(y) * sh / dh);
        const int y1 = int(int64_t(y + 1) * sh / dh);
        std::fill(columnSums.begin(), columnSums.end(), 0.0);
        for (int sy = y0; sy < y1; ++sy) {
            const T* row = reinterpret_cast<const T*>(src.m_data + std::ptrdiff_t(sy) * src.m_stride);
            for (size_t i = 0; i < columnSums.size(); ++i)
                columnSums[i] += double(row[i]);
        }
        T* out = reinterpret_cast<T*>(dst.m_data + std::ptrdiff_t(y) * dst.m_stride);
        for (int x = 0; x < dw; ++x) {
            const int x0 = xStart[size_t(x)], x1 = xStart[size_t(x) + 1];
            const double count = double(x1 - x0) * double(y1 - y0);
            for (int c = 0; c < channels; ++c) {
                double sum = 0.0;
                for (int sx = x0; sx < x1; ++sx)
                    sum += columnSums[size_t(sx) * size_t(channels) + size_t(c)];
                out[size_t(x) * size_t(channels) + size_t(c)] = fromSum<T>(sum, count);
            }
        }
    }
}

} // namespace

std::shared_ptr<ZQImage> CPB_ThumbnailMaker::shrinkByArea(const std::shared_ptr<ZQImage>& source, int side)
{
    if (!source || source->IsEmpty() || side < 1)
        return nullptr;
    const int longer = std::max(source->m_width, source->m_height);
    if (longer <= side)
        return source;
    const int bytes = source->m_bytesPerSample;
    if ((bytes != 1 && bytes != 2 && bytes != 4) || source->m_pixelSize % bytes != 0)
        return nullptr;
    const int channels = source->m_pixelSize / bytes;
    const double scale = double(side) / double(longer);
    const int w = std::clamp(int(std::lround(source->m_width * scale)), 1, side);
    const int h = std::clamp(int(std::lround(source->m_height * scale)), 1, side);
    auto small = std::make_shared<ZQImage>();
    if (!small->Create(w, h, source->m_format, true) || small->m_pixelSize != source->m_pixelSize)
        return nullptr;
    small->m_colorSpace = source->m_colorSpace;
    // The pixels are only reachable under the images' data locks.
    constexpr double kLockMs = 360000.0;
    if (!source->LockData(ZQDataLock::Read, kLockMs))
        return nullptr;
    if (!small->LockData(ZQDataLock::ReadWrite, kLockMs)) {
        source->UnlockData(ZQDataLock::Read);
        return nullptr;
    }
    const bool ready = source->m_data && small->m_data;
    if (ready && bytes == 1)
        shrinkSamples<uint8_t>(*source, *small, channels);
    else if (ready && bytes == 2)
        shrinkSamples<uint16_t>(*source, *small, channels);
    else if (ready)
        shrinkSamples<float>(*source, *small, channels);
    small->UnlockData(ZQDataLock::ReadWrite);
    source->UnlockData(ZQDataLock::Read);
    return ready ? small : nullptr;
}

ZQImageFile CPB_ThumbnailMaker::shrinkByArea(const ZQImageFile& image, int side)
{
    if (!image.isCreated())
        return ZQImageFile();
    const std::shared_ptr<ZQImage> small = shrinkByArea(image.zqImage(), side);
    if (!small)
        return ZQImageFile();
    if (small == image.zqImage())
        return image;
    ZQImageFile result(small);
    result.setMetadata(image.metadata());
    return result;
}

ZQImageFile CPB_ThumbnailMaker::fromData(const CByteArray& data, int side, CImageLoaderObserver* observer)
{
    if (data.isEmpty() || side < 1)
        return ZQImageFile();
    // The file's bytes are read where they are, never copied.
    const CByteArrayRef ref(data.getData(), data.getSize());
    const ZQImageFile::FileFormat format = ZQImageFile::fileFormatFromData(ref);
    if (format == ZQImageFile::ffEmbeddedPreview)
        return shrinkByArea(ZQImageFile::thumbnail(data), side); // the raw file's preview, whole
    if (format != ZQImageFile::ffJpeg) {
        // Decoded whole and shrunk here: the library's own small copy samples points. A
        // picture too large to decode whole is refused before it is decoded.
        if (format == ZQImageFile::ffPng) {
            const CSizex<int> size = pngSizeOf(data);
            if (!sizeAllowed(size) || int64_t(size.width()) * size.height() > kLargestWholeDecodePixels) {
                Logger() << QR_LOG_FUNCTION
                         << "PNG too large to decode refused:" << size;
                return ZQImageFile();
            }
        }
        ZQImageFile image;
        if (format == ZQImageFile::ffUnknown
            || image.load(data, format, CImageLoader::lfReadMetadata, nullptr) != 0)
            return ZQImageFile();
        return shrinkByArea(image, side);
    }

    const CSizex<int> size = jpegSizeOf(data);
    if (!sizeAllowed(size)) {
        Logger() << QR_LOG_FUNCTION
                 << "JPEG of unusable size refused:" << size;
        return ZQImageFile();
    }
    ZQImageFile image;
    // The EXIF thumbnail costs next to nothing to decode, but is used only when it covers
    // the tile (a smaller one would be enlarged into a blur), has the photo's shape (one
    // with bars, a crop or turned the other way would show another picture than the photo
    // under the photo's orientation) and decodes without damage.
    const CByteArray exifThumbnail = ZQImageFile::getJpegPreview(ref);
    if (!exifThumbnail.isEmpty()) {
        const CSizex<int> small = jpegSizeOf(exifThumbnail);
        if (!sizeAllowed(small) || std::max(small.width(), small.height()) < side || !sameShape(small, size)
            || image.load(exifThumbnail, ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr) != 0
            || image.width() != small.width() || image.height() != small.height())
            image = ZQImageFile();
        if (image.isCreated()) {
            CMetadata metadata; // the orientation is the main image's
            metadata.load(data);
            image.setMetadata(metadata);
        }
    }
    if (!image.isCreated()) {
        // The DCT-scaled decode (metadata included) at the smallest scale that still
        // covers the tile.
        const int wanted = std::min(side, std::min(size.width(), size.height()));
        if (image.load(data, ZQImageFile::ffJpeg, CSizex<int>(wanted, wanted), observer) != 0)
            return ZQImageFile();
    }
    return shrinkByArea(image, side);
}

ZQImageFile CPB_ThumbnailMaker::fromFile(const CString& path, int side, CImageLoaderObserver* observer)
{
    // A thumbnail reads the whole file; a file beyond any camera's raw size is not read.
    constexpr uint64_t kLargestFile = 1ull << 31;
    CByteArray bytes;
    if (!readWholeFile(path, kLargestFile, bytes))
        return ZQImageFile();
    return fromData(bytes, side, observer);
}

ZQImageFile CPB_ThumbnailMaker::unreadableMark(int side)
{
    auto mark = std::make_shared<ZQImage>();
    if (side < 8 || !mark->Create(side, side, ZQIDF_RGB8, true))
        return ZQImageFile();
    constexpr double kLockMs = 360000.0;
    if (!mark->LockData(ZQDataLock::ReadWrite, kLockMs))
        return ZQImageFile();
    const int margin = side / 5;
    const int half = std::max(1, side / 24);
    for (int y = 0; y < side; ++y) {
        uint8_t* row = mark->m_data + std::ptrdiff_t(y) * mark->m_stride;
        for (int x = 0; x < side; ++x) {
            const bool inside = x >= margin && x < side - margin && y >= margin && y < side - margin;
            const bool cross = inside && (std::abs(x - y) <= half || std::abs(x + y - (side - 1)) <= half);
            uint8_t* p = row + std::ptrdiff_t(x) * 3;
            p[0] = cross ? 215 : 58;
            p[1] = cross ? 45 : 58;
            p[2] = cross ? 45 : 58;
        }
    }
    mark->UnlockData(ZQDataLock::ReadWrite);
    return ZQImageFile(mark);
}
