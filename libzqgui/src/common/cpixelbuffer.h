#pragma once
// CPixelBuffer: the drawing layer's raster image in memory (interleaved 8- or 16-bit
// channels, fixed-length rows), with format conversion, the "PXBR" record and TGA output.

#include "core/cbytearray.h"
#include "math/size.h"

#include <memory>

class CIODevice;
class ZQImageFile;

struct CPixelBufferData
{
    int width = 0;
    int height = 0;
    int bpp = 0;
    int bytesPerLine = 0;
    int channels = 0;
    CByteArray data;
};

class CPixelBuffer
{
public:
    enum DataFormat : int {
        dfGray8 = 0,
        dfGray16 = 1,
        dfRGB8 = 2,
        dfRGB16 = 3,
        dfRGBA8 = 4,
        dfRGBA16 = 5,
    };

    CPixelBuffer();
    // The numbers are stored as given; they need not match the bytes.
    CPixelBuffer(int width, int height, int bpp, int bytesPerLine, int channels, const CByteArrayRef& data);
    explicit CPixelBuffer(const ZQImageFile& image);
    // Takes over the image's pixels without copying them when it is their only holder and
    // their life is its own (its allocation or a pool block, not caller memory it wraps);
    // otherwise copies them as above. The image is left empty either way.
    explicit CPixelBuffer(ZQImageFile&& image);
    CPixelBuffer(const CPixelBuffer& other) = default;
    CPixelBuffer& operator=(const CPixelBuffer& other) = default;

    bool create(int width, int height, int bpp, int channels);
    // False after copying; true when the other buffer had no data part.
    bool makeCopy(const CPixelBuffer& other);

    bool isEmpty() const;
    int width() const;
    int height() const;
    CSizex<int> size() const { return CSizex<int>(width(), height()); }
    int bpp() const;
    int bytesPerLine() const;
    int numChannels() const;
    CByteArrayRef data() const;
    // The first byte of a row, or null for an empty buffer or a row outside the image.
    uint8_t* scanline(int row);
    const uint8_t* scanline(int row) const;

    void setSubImage(int x, int y, const CPixelBuffer& source);
    CPixelBuffer convertToFormat(DataFormat format) const;
    CPixelBuffer convertToGlFormat() const;
    ZQImageFile toZqImage() const;

    // The "PXBR" record. save/saveTGA return false when the bytes could not all be written.
    bool save(CIODevice& device) const;
    bool save(const CString& path) const;
    // Refuses (false, buffer unchanged) a record whose numbers do not match its bytes.
    bool load(CIODevice& device);
    bool load(const CString& path);
    bool saveTGA(const CString& path) const;

    // True when both handles share one data part.
    bool sharesDataWith(const CPixelBuffer& other) const { return d == other.d; }

private:
    std::shared_ptr<CPixelBufferData> d;
};
