#include "zqimagefile.h"

#include "codec/codeclimits_p.h"
#include "codec/exifdata_p.h"
#include "codec/jpegcodec_p.h"
#include "codec/pngcodec_p.h"
#include "codec/rawpreview_p.h"
#include "codec/tiffcodec_p.h"
#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "io/ciodevice.h"
#include "zqhistogram.h"
#include "zqimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zqi::codec;

namespace {

constexpr int kThumbnailSide = 256;

std::span<const uint8_t> bytesOf(const CByteArrayRef& data)
{
    return {static_cast<const uint8_t*>(data.getData()), data.getData() ? data.getSize() : 0};
}

// The rest of a device from its position; the position is restored.
CByteArray peekAll(CIODevice& device)
{
    const int64_t start = device.pos();
    CByteArray data = device.readTheRest();
    device.seek(start);
    return data;
}

bool readFile(const CString& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

ZQImageFile::FileFormat detect(std::span<const uint8_t> data)
{
    if (isJpeg(data))
        return ZQImageFile::ffJpeg;
    if (isPng(data))
        return ZQImageFile::ffPng;
    // Most raw formats are TIFF files; libraw tells them from plain TIFF images.
    if (isRawFile(data))
        return ZQImageFile::ffEmbeddedPreview;
    if (isTiff(data))
        return ZQImageFile::ffTiff;
    return ZQImageFile::ffUnknown;
}

ZQImageFile::FileFormat formatFromExtension(const CString& path)
{
    std::string p = path.toStdString();
    const auto dot = p.rfind('.');
    if (dot == std::string::npos)
        return ZQImageFile::ffUnknown;
    std::string ext = p.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe")
        return ZQImageFile::ffJpeg;
    if (ext == "png")
        return ZQImageFile::ffPng;
    if (ext == "tif" || ext == "tiff")
        return ZQImageFile::ffTiff;
    return ZQImageFile::ffUnknown;
}

// Scales an image down so that its longer side is at most `side` pixels.
std::shared_ptr<ZQImage> shrink(const std::shared_ptr<ZQImage>& image, int side)
{
    if (!image || image->IsEmpty() || std::max(image->m_width, image->m_height) <= side)
        return image;
    const double scale = static_cast<double>(side) / std::max(image->m_width, image->m_height);
    const int w = std::max(1, static_cast<int>(image->m_width * scale));
    const int h = std::max(1, static_cast<int>(image->m_height * scale));
    auto small = std::make_shared<ZQImage>();
    if (!small->Create(w, h, image->m_format, true))
        return image;
    if (!small->Draw(image.get(), nullptr, 0.0, 0.0, -1.0, -1.0, 1.0, itBilinear, 0, nullptr))
        return image;
    return small;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CImageLoaderObserver::~CImageLoaderObserver() = default;
void CImageLoaderObserver::progressInfo(const ZQImageFile*, float) {}
bool CImageLoaderObserver::continueQuery(const ZQImageFile*)
{
    return true;
}
CImageLoaderQuestion::CImageLoaderQuestion(std::function<bool()> keepGoing) : m_keepGoing(std::move(keepGoing)) {}
bool CImageLoaderQuestion::continueQuery(const ZQImageFile*)
{
    return !m_keepGoing || m_keepGoing();
}
float CImageLoaderObserver::granularity()
{
    return 1.0f;
}

ZQImageFile::ZQImageFile() = default;

ZQImageFile::ZQImageFile(ZQImage* image) : m_image(image) {}

ZQImageFile::ZQImageFile(std::shared_ptr<ZQImage> image) : m_image(std::move(image)) {}

ZQImageFile::ZQImageFile(const ZQImageFile& other) = default;

ZQImageFile& ZQImageFile::operator=(const ZQImageFile& other) = default;

ZQImageFile::ZQImageFile(ZQImageFile&& other) noexcept = default;

ZQImageFile& ZQImageFile::operator=(ZQImageFile&& other) noexcept = default;

ZQImageFile::~ZQImageFile() = default;

int ZQImageFile::create(const IMAGEPARAM& p)
{
    destroy();
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide || p.width * p.height > kMaxPixels)
        return ZQ_ERR_ARGUMENT;
    if ((p.channels != 1 && p.channels != 3 && p.channels != 4) ||
        (p.bytesPerSample != 1 && p.bytesPerSample != 2 && p.bytesPerSample != 4) || p.planes > 1)
        return ZQ_ERR_ARGUMENT;
    const int64_t rowBytes = p.width * p.channels * p.bytesPerSample;
    if (p.bytesPerLine != 0 &&
        (p.bytesPerLine < rowBytes || p.bytesPerLine > rowBytes + 4096 || p.bytesPerLine % p.bytesPerSample != 0))
        return ZQ_ERR_ARGUMENT;
    const ZQI_DataFormat format = static_cast<ZQI_DataFormat>(p.bytesPerSample * 16 + p.channels);
    auto image = std::make_shared<ZQImage>();
    // Rows of exactly the requested length, without the usual padding, so that callers
    // may treat the pixels as one block of bytesPerLine() * height() bytes.
    image->SetMemAllocationPolicy(true);
    ZQImageInfo info;
    info.width = static_cast<int32_t>(p.width);
    info.height = static_cast<int32_t>(p.height);
    info.stride = static_cast<int32_t>(p.bytesPerLine);
    image->Init(&info, format, true);
    if (image->IsEmpty() || !image->LockData(ZQDataLock::Write, 360000.0) || !image->m_data)
        return ZQ_ERR_ALLOC;
    if (p.data && (p.mode == 1 || p.mode == 2)) {
        const int64_t sourceStride = p.bytesPerLine != 0 ? p.bytesPerLine : rowBytes;
        const auto* source = static_cast<const uint8_t*>(p.data);
        for (int y = 0; y < image->m_height; ++y)
            std::memcpy(image->PixelAddress(0, y), source + sourceStride * y, static_cast<size_t>(rowBytes));
    }
    image->UnlockData(ZQDataLock::Write);
    m_image = std::move(image);
    return ZQ_OK;
}

IMAGEPARAM ZQImageFile::fillImageParam() const
{
    IMAGEPARAM p;
    if (!isCreated())
        return p;
    p.width = m_image->m_width;
    p.height = m_image->m_height;
    p.bytesPerLine = std::abs(m_image->m_stride);
    p.channels = m_image->m_channels;
    p.bytesPerSample = m_image->m_bytesPerSample;
    p.planes = 1;
    return p;
}

bool ZQImageFile::isCreated() const
{
    return m_image && !m_image->IsEmpty() && m_image->m_channels != 0;
}

void ZQImageFile::destroy()
{
    m_image.reset();
    m_metadata.clear();
}

ZQImageFile ZQImageFile::copy() const
{
    ZQImageFile out;
    out.m_metadata = m_metadata;
    out.m_attributes = m_attributes;
    if (m_image) {
        auto image = std::make_shared<ZQImage>();
        image->SetMemAllocationPolicy(m_image->m_memAllocationPolicy);
        image->CopyImage(m_image.get(), ZQIDF_None);
        out.m_image = std::move(image);
    }
    return out;
}

int ZQImageFile::width() const
{
    return m_image ? m_image->m_width : 0;
}

int ZQImageFile::height() const
{
    return m_image ? m_image->m_height : 0;
}

CSizex<int> ZQImageFile::size() const
{
    return CSizex<int>(width(), height());
}

int ZQImageFile::numChannels() const
{
    return m_image ? m_image->m_channels : 0;
}

int ZQImageFile::bytesPerPixel() const
{
    return m_image ? m_image->m_pixelSize : 0;
}

int ZQImageFile::bytesPerLine() const
{
    return m_image ? std::abs(m_image->m_stride) : 0;
}

uint8_t* ZQImageFile::scanline(int row) const
{
    if (!isCreated() || row < 0 || row >= m_image->m_height)
        return nullptr;
    if (!m_image->m_data) {
        // The first lock gives the image its buffer.
        m_image->LockData(ZQDataLock::Read, 360000.0);
        m_image->UnlockData(ZQDataLock::Read);
    }
    return m_image->m_data ? m_image->PixelAddress(0, row) : nullptr;
}

ZQImageFile::FileFormat ZQImageFile::fileFormatFromData(CIODevice& device)
{
    return fileFormatFromData(peekAll(device));
}

ZQImageFile::FileFormat ZQImageFile::fileFormatFromData(const CByteArrayRef& data)
{
    return detect(bytesOf(data));
}

ZQImageFile::FileFormat ZQImageFile::fileFormat(const CString& path)
{
    // Folder scans ask this of every file: only the first bytes are read, and libraw
    // reads what it needs of a file that may be a raw one.
    const std::string name = path.toStdString();
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return ffUnknown;
    uint8_t head[16] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::span<const uint8_t> start(head, static_cast<size_t>(in.gcount()));
    if (isJpeg(start))
        return ffJpeg;
    if (isPng(start))
        return ffPng;
    if (start.size() >= 16 && isRawFile(name))
        return ffEmbeddedPreview;
    if (isTiff(start))
        return ffTiff;
    return ffUnknown;
}

int ZQImageFile::decode(const uint8_t* data, size_t size, FileFormat format, int sampleSize, uint32_t flags,
                        CImageLoaderObserver* observer)
{
    const std::span<const uint8_t> bytes(data, size);
    if (format == ffUnknown)
        format = detect(bytes);
    if ((flags & CImageLoader::lfCancel) && observer && !observer->continueQuery(this))
        return ZQ_ERR_STATE;
    // A JPEG's decode asks again now and then, so that a picture no longer wanted stops.
    std::function<bool()> keepGoing;
    if ((flags & CImageLoader::lfCancel) && observer)
        keepGoing = [this, observer] { return observer->continueQuery(this); };
    if ((flags & CImageLoader::lfProgress) && observer)
        observer->progressInfo(this, 0.0f);
    auto image = std::make_shared<ZQImage>();
    int rc = ZQ_ERR_ARGUMENT;
    switch (format) {
    case ffJpeg: rc = decodeJpeg(bytes, sampleSize, *image, (flags & CImageLoader::lfFast) != 0, keepGoing); break;
    case ffPng: rc = decodePng(bytes, *image); break;
    case ffTiff: rc = decodeTiff(bytes, *image); break;
    case ffEmbeddedPreview: {
        std::vector<uint8_t> jpeg;
        rc = rawPreview(bytes, jpeg, *image);
        if (rc == ZQ_OK && !jpeg.empty())
            rc = decodeJpeg(jpeg, sampleSize, *image, (flags & CImageLoader::lfFast) != 0, keepGoing);
        break;
    }
    default:
        logLine("Image data of an unknown format (" + std::to_string(size) + " bytes) not loaded");
        break;
    }
    const bool damaged = rc == ZQ_ERR_DAMAGED && !image->IsEmpty();
    if (rc != ZQ_OK && !(damaged && (flags & CImageLoader::lfKeepDamaged)))
        return rc;
    if (!(flags & CImageLoader::lfKeepDepth) && image->m_bytesPerSample != 1) {
        auto eight = std::make_shared<ZQImage>();
        if (!eight->CopyImage(image.get(), ZQImage::ConvertDataFormat(image->m_format, 8, 0)))
            return ZQ_ERR_ALLOC;
        image = std::move(eight);
    }
    m_image = std::move(image);
    m_metadata.clear();
    if (flags & CImageLoader::lfReadMetadata)
        m_metadata.load(CByteArrayRef(data, size));
    if ((flags & CImageLoader::lfProgress) && observer)
        observer->progressInfo(this, 1.0f);
    return damaged ? ZQ_ERR_DAMAGED : ZQ_OK;
}

int ZQImageFile::load(const CByteArray& data, FileFormat format, CImageLoader::LoadFlags flags,
                      CImageLoaderObserver* observer)
{
    const auto bytes = bytesOf(data);
    const int sampleSize = attribute("samplesize").toInt32();
    return decode(bytes.data(), bytes.size(), format, sampleSize, flags, observer);
}

int ZQImageFile::load(CIODevice& device, CImageLoader::LoadFlags flags, CImageLoaderObserver* observer)
{
    const CByteArray data = device.readTheRest();
    return load(data, ffUnknown, flags, observer);
}

int ZQImageFile::load(const CByteArray& data, FileFormat format, const CSizex<int>& size,
                      CImageLoaderObserver* observer)
{
    const auto bytes = bytesOf(data);
    if (format == ffRawPixels) {
        const int64_t w = size.width();
        const int64_t h = size.height();
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
            return ZQ_ERR_ARGUMENT;
        const int64_t pixels = w * h;
        int channels = 0;
        if (static_cast<int64_t>(bytes.size()) == pixels)
            channels = 1;
        else if (static_cast<int64_t>(bytes.size()) == pixels * 3)
            channels = 3;
        else if (static_cast<int64_t>(bytes.size()) == pixels * 4)
            channels = 4;
        if (channels == 0) {
            logLine("Raw pixels dropped: " + std::to_string(bytes.size()) + " bytes do not make a " +
                    std::to_string(w) + "x" + std::to_string(h) + " image");
            return ZQ_ERR_ARGUMENT;
        }
        IMAGEPARAM p;
        p.width = w;
        p.height = h;
        p.channels = channels;
        p.bytesPerSample = 1;
        p.bytesPerLine = w * channels;
        p.planes = 1;
        p.data = bytes.data();
        p.mode = 1;
        return create(p);
    }
    int sampleSize = 1;
    if (size.width() > 0 && size.height() > 0) {
        JpegSize js;
        std::span<const uint8_t> view = bytes;
        if ((format == ffJpeg || format == ffUnknown) && jpegSize(view, js)) {
            for (int n : {8, 4, 2}) {
                if (js.width / n >= size.width() && js.height / n >= size.height()) {
                    sampleSize = n;
                    break;
                }
            }
        }
    }
    // An observer is asked whether to go on, before and during the decode.
    const auto flags = observer ? CImageLoader::LoadFlags(CImageLoader::lfReadMetadata | CImageLoader::lfCancel)
                                : CImageLoader::lfReadMetadata;
    return decode(bytes.data(), bytes.size(), format, sampleSize, flags, observer);
}

ZQImageFile ZQImageFile::thumbnail(const CByteArray& data)
{
    ZQImageFile out;
    const auto bytes = bytesOf(data);
    const FileFormat format = detect(bytes);
    if (format == ffUnknown)
        return out;
    ExifBlock exif;
    exif.readFromData(bytes);
    // A thumbnail of a damaged file still shows what could be decoded; the attribute
    // tells the caller that the picture is incomplete.
    const auto partial = CImageLoader::lfKeepDamaged;
    const auto usable = [](int code) { return code == ZQ_OK || code == ZQ_ERR_DAMAGED; };
    int rc = ZQ_ERR_FAILED;
    if (format == ffEmbeddedPreview) {
        rc = out.decode(bytes.data(), bytes.size(), ffEmbeddedPreview, 1, partial, nullptr);
    } else if (format == ffJpeg) {
        const std::vector<uint8_t> small = exif.thumbnail();
        if (!small.empty())
            rc = out.decode(small.data(), small.size(), ffJpeg, 1, CImageLoader::lfNone, nullptr);
        if (rc != ZQ_OK)
            rc = out.decode(bytes.data(), bytes.size(), ffJpeg, 8, partial, nullptr);
    } else {
        rc = out.decode(bytes.data(), bytes.size(), format, 1, partial, nullptr);
        if (usable(rc))
            out.m_image = shrink(out.m_image, kThumbnailSide);
    }
    if (!usable(rc))
        return ZQImageFile();
    if (rc == ZQ_ERR_DAMAGED)
        out.setAttribute("damaged", ZQVariant(true));
    out.m_metadata.load(data);
    return out;
}

ZQImageFile ZQImageFile::thumbnail(const CString& path)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes))
        return ZQImageFile();
    return thumbnail(CByteArray(bytes.data(), bytes.size()));
}

CByteArray ZQImageFile::getJpegPreview(CIODevice& device)
{
    return getJpegPreview(peekAll(device));
}

CByteArray ZQImageFile::getJpegPreview(const CByteArrayRef& data)
{
    const auto bytes = bytesOf(data);
    const FileFormat format = detect(bytes);
    std::vector<uint8_t> jpeg;
    if (format == ffEmbeddedPreview) {
        ZQImage bitmap;
        if (rawPreview(bytes, jpeg, bitmap) != ZQ_OK)
            jpeg.clear();
    } else if (format == ffJpeg) {
        ExifBlock exif;
        if (exif.readFromData(bytes))
            jpeg = exif.thumbnail();
    }
    return jpeg.empty() ? CByteArray() : CByteArray(jpeg.data(), jpeg.size());
}

CSizex<int> ZQImageFile::jpegImageSize(CIODevice& device)
{
    return jpegImageSize(peekAll(device));
}

CSizex<int> ZQImageFile::jpegImageSize(const CByteArrayRef& data)
{
    JpegSize js;
    if (!jpegSize(bytesOf(data), js))
        return CSizex<int>();
    return CSizex<int>(js.width, js.height);
}

void ZQImageFile::setAttribute(const CString& name, const ZQVariant& value)
{
    m_attributes[name] = value;
}

ZQVariant ZQImageFile::attribute(const CString& name) const
{
    const auto it = m_attributes.find(name);
    return it == m_attributes.end() ? ZQVariant() : it->second;
}

int ZQImageFile::save(const CString& path, FileFormat format, CImageLoaderObserver* observer) const
{
    if (!isCreated())
        return ZQ_ERR_STATE;
    if (format == ffUnknown)
        format = formatFromExtension(path);
    if (observer)
        observer->progressInfo(this, 0.0f);
    if (format != ffJpeg && format != ffPng && format != ffTiff)
        return ZQ_ERR_ARGUMENT;

    // Written beside the target and renamed over it once complete, so a failed save
    // never leaves a half-written file in place of a good one. A PNG is encoded straight
    // into that file; the other formats are encoded first and written whole.
    std::string temp = path.toStdString() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return ZQ_ERR_OPEN_FILE;
    int rc = ZQ_OK;
    if (format == ffPng) {
        rc = writePng(*m_image, fd);
    } else {
        std::vector<uint8_t> bytes;
        rc = format == ffJpeg ? encodeJpeg(*m_image, 95, bytes) : encodeTiff(*m_image, bytes);
        if (rc == ZQ_OK && !writeAll(fd, bytes))
            rc = ZQ_ERR_FAILED;
    }
    bool ok = rc == ZQ_OK && ::fchmod(fd, 0644) == 0;
    ok = ::close(fd) == 0 && ok;
    if (rc != ZQ_OK) {
        ::unlink(temp.c_str());
        return rc;
    }
    if (ok && !m_metadata.empty())
        ok = m_metadata.save(CString(temp));
    if (ok)
        ok = std::rename(temp.c_str(), path.toStdString().c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        logLine("Image not saved to " + path.toStdString());
        return ZQ_ERR_FAILED;
    }
    if (observer)
        observer->progressInfo(this, 1.0f);
    return ZQ_OK;
}

std::shared_ptr<ZQHistogram> ZQImageFile::createHistogram() const
{
    auto histogram = std::make_shared<ZQHistogram>();
    if (!isCreated()) {
        histogram->Allocate(256);
        return histogram;
    }
    histogram->Initialize(m_image.get(), false, 256, 1 << 17, false, true);
    return histogram;
}
