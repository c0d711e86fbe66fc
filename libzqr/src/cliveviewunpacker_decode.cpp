// Decoding of one picture: raw 4:2:2 live-view frames and compressed files.
#include "cliveviewunpacker.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "io/cmemorydevice.h"

#include <cstring>
#include <vector>

namespace {

int32_t readInt32Le(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                (uint32_t(p[3]) << 24));
}

// One channel of a pixel: luma on the 16-bit scale plus the chroma offset, as 8 bits.
inline uint8_t toSample(int y, int offset)
{
    const int v = y * 256 + offset;
    if (v < 0)
        return 0;
    if (v > 65535)
        return 255;
    return static_cast<uint8_t>(v >> 8);
}

CLiveViewUnpacker::Rotation rotationFromOrientation(int orientation)
{
    switch (orientation) {
    case 3:
        return CLiveViewUnpacker::kRotation180;
    case 6:
        return CLiveViewUnpacker::kRotation90;
    case 8:
        return CLiveViewUnpacker::kRotation270;
    default:
        return CLiveViewUnpacker::kRotationNone;
    }
}

} // namespace

ZQImageFile CLiveViewUnpacker::unpackRawFrame(const uint8_t* data, size_t size)
{
    if (!data || size < static_cast<size_t>(kRawHeaderSize)) {
        Logger() << "CLiveViewUnpacker: raw live view frame too short, bytes =" << uint64_t(size);
        return {};
    }
    const int32_t width = readInt32Le(data + 4);
    const int32_t height = readInt32Le(data + 8);
    if (width <= 0 || height <= 0 || width > kMaxRawDimension || height > kMaxRawDimension) {
        Logger() << "CLiveViewUnpacker: raw live view frame of bad size" << width << "x" << height;
        return {};
    }
    // The camera sends 85 rows for every 96 of the picture; they are stretched back below.
    const int rows = static_cast<int>(static_cast<float>(height) * 0.88541669f + 0.5f);
    const uint64_t pixels = uint64_t(width) * uint64_t(rows);
    const uint64_t needed = uint64_t(kRawHeaderSize) + 4 * ((pixels + 1) / 2);
    if (rows <= 0 || needed > size) {
        Logger() << "CLiveViewUnpacker: raw live view frame truncated, bytes =" << uint64_t(size)
                 << "needed =" << needed;
        return {};
    }

    // Converted rows of the frame, one after another as the camera sends them.
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
    const uint8_t* in = data + kRawHeaderSize;
    uint8_t* out = rgb.data();
    for (uint64_t p = 0; p < pixels; p += 2, in += 4) {
        const int cb = static_cast<int8_t>(in[0]);
        const int y0 = in[1];
        const int cr = static_cast<int8_t>(in[2]);
        const int y1 = in[3];
        const int r = (cr * 1469696 - cb * 1024) >> 12;
        const int g = (-cr * 748800 - cb * 360448) >> 12;
        const int b = (cb * 1858304 + cr * 1024) >> 12;
        *out++ = toSample(y0, r);
        *out++ = toSample(y0, g);
        *out++ = toSample(y0, b);
        if (p + 1 < pixels) {
            *out++ = toSample(y1, r);
            *out++ = toSample(y1, g);
            *out++ = toSample(y1, b);
        }
    }

    IMAGEPARAM param;
    param.width = width;
    param.height = height;
    param.channels = 3;
    param.bytesPerSample = 1;
    ZQImageFile result;
    if (result.create(param) != 0 || !result.isCreated())
        return {};
    // Nearest-neighbour stretch from `rows` to `height` rows.
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        int source = static_cast<int>(int64_t(y) * 85 / 96);
        if (source >= rows)
            source = rows - 1;
        std::memcpy(result.scanline(y), rgb.data() + size_t(source) * rowBytes, rowBytes);
    }
    return result;
}

ZQImageFile CLiveViewUnpacker::unpackLiveViewFrame(const CByteArray& bytes, bool raw)
{
    if (raw)
        return unpackRawFrame(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
    // A few kilobytes of JPEG can describe a picture of hundreds of megabytes: the size is
    // read from the header and held to the cap of raw frames before anything is decoded.
    CByteArrayRef view(bytes);
    CMemoryDevice device(&view);
    if (!device.open(1) || ZQImageFile::fileFormatFromData(device) != ZQImageFile::ffJpeg) {
        Logger() << "CLiveViewUnpacker: live view frame that is not a JPEG dropped, bytes =" << uint64_t(bytes.getSize());
        return {};
    }
    device.seek(0);
    const CSizex<int> size = ZQImageFile::jpegImageSize(device);
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxRawDimension ||
        size.height() > kMaxRawDimension) {
        Logger() << "CLiveViewUnpacker: live view JPEG of bad size" << size.width() << "x" << size.height()
                 << "dropped";
        return {};
    }
    return unpackImage(bytes, false, nullptr);
}

ZQImageFile CLiveViewUnpacker::unpackImage(const CByteArray& bytes, bool raw, Rotation* rotation)
{
    if (raw)
        return unpackRawFrame(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());

    ZQImageFile result;
    CByteArrayRef view(bytes);
    CMemoryDevice device(&view);
    ZQImageFile::FileFormat format = ZQImageFile::ffUnknown;
    if (device.open(1)) {
        format = ZQImageFile::fileFormatFromData(device);
        device.seek(0);
    }
    if (format == ZQImageFile::ffEmbeddedPreview) {
        result = ZQImageFile::thumbnail(bytes);
    } else {
        const int err = result.load(bytes, ZQImageFile::ffUnknown, CImageLoader::lfFast, nullptr);
        if (err != 0) {
            Logger() << QR_LOG_FUNCTION
                     << "Error loading live view frame, err = " << err;
            result.destroy();
        }
    }
    if (rotation) {
        CExiv exiv;
        if (exiv.load(bytes))
            *rotation = rotationFromOrientation(exiv.getImageOrientation());
    }
    return result;
}
