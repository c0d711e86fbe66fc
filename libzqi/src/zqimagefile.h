#pragma once
// An image as the rest of the program handles it: a shared in-memory ZQImage with its
// EXIF metadata, loaded from and saved to JPEG, PNG and TIFF files, or taken from the
// preview embedded in a camera raw file.

#include "cexiv.h"
#include "core/zqvariant.h"
#include "math/size.h"
#include "text/cstring.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class CByteArray;
class CIODevice;

// The status of a load whose file is damaged or cut off (see CImageLoader::lfKeepDamaged),
// beside the result codes of ZQErrors.
constexpr int ZQ_ERR_DAMAGED = -21;

class ZQHistogram;
class ZQImage;
class ZQImageFile;

class CImageLoader {
public:
    enum LoadFlags : uint32_t {
        lfNone = 0,
        lfReadMetadata = 1, // read the file's EXIF into metadata()
        lfProgress = 2,     // report start and end to the observer
        lfCancel = 4,       // ask the observer whether to go on before decoding (and during a JPEG's)
        lfFast = 8,         // fastest decode (live view): integer DCT, plain upsampling
        lfKeepDepth = 16,   // keep 16-bit samples; without it they become 8-bit
        // A damaged or cut image still gives what could be decoded (the rest grey); the
        // load then returns ZQ_ERR_DAMAGED instead of ZQ_OK. Without it such a load is
        // refused with ZQ_ERR_DAMAGED and the file keeps its old picture.
        lfKeepDamaged = 32,
    };
};

// Receives the progress of a load.
class CImageLoaderObserver {
public:
    virtual ~CImageLoaderObserver();
    virtual void progressInfo(const ZQImageFile* image, float progress);
    virtual bool continueQuery(const ZQImageFile* image);
    virtual float granularity();
};

// An observer whose answer whether to go on comes from a function (none: always go on).
class CImageLoaderQuestion : public CImageLoaderObserver {
public:
    explicit CImageLoaderQuestion(std::function<bool()> keepGoing);
    bool continueQuery(const ZQImageFile* image) override;

private:
    std::function<bool()> m_keepGoing;
};

// Describes the pixels of an image for ZQImageFile::create.
struct IMAGEPARAM {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerLine = 0; // 0: width * channels * bytesPerSample
    int32_t channels = 0;     // 1, 3 or 4
    int32_t bytesPerSample = 0; // 1, 2 or 4 (float)
    int32_t planes = 0;       // 0 or 1
    const void* data = nullptr; // pixels to copy, bytesPerLine apart; null for a cleared image
    int32_t mode = 0;         // 0 no pixels given; 1 and 2 copy the pixels at data
};

class ZQImageFile {
public:
    enum FileFormat : int32_t {
        ffUnknown = 0,
        ffJpeg = 1,
        ffPng = 2,
        ffTiff = 3,
        ffEmbeddedPreview = 6, // a camera raw file, shown through its embedded preview
        ffRawPixels = 11,      // bare 8-bit pixels of a given size
    };

    ZQImageFile();
    // Takes ownership of the image.
    explicit ZQImageFile(ZQImage* image);
    explicit ZQImageFile(std::shared_ptr<ZQImage> image);
    // Copies share the pixels; copy() makes an independent one.
    ZQImageFile(const ZQImageFile& other);
    ZQImageFile& operator=(const ZQImageFile& other);
    // A move hands the pixels over without another holder: the source is left not created.
    ZQImageFile(ZQImageFile&& other) noexcept;
    ZQImageFile& operator=(ZQImageFile&& other) noexcept;
    ~ZQImageFile();

    int create(const IMAGEPARAM& param);
    IMAGEPARAM fillImageParam() const;
    bool isCreated() const;
    void destroy();
    ZQImageFile copy() const;
    const std::shared_ptr<ZQImage>& zqImage() const { return m_image; }

    int width() const;
    int height() const;
    CSizex<int> size() const;
    int numChannels() const;
    int bytesPerPixel() const;
    int bytesPerLine() const;
    // The bytes of one row; rows follow one another bytesPerLine() apart. Null for a
    // row outside the image.
    uint8_t* scanline(int row) const;

    // Format of the data from the device's position on; the position is kept.
    static FileFormat fileFormatFromData(CIODevice& device);
    static FileFormat fileFormatFromData(const CByteArrayRef& data);
    static FileFormat fileFormat(const CString& path);

    // Decoding: 0 (ZQ_OK) or an error code; ZQ_ERR_DAMAGED for a damaged or cut file
    // (see lfKeepDamaged). Format ffUnknown detects the format.
    int load(const CByteArray& data, FileFormat format, CImageLoader::LoadFlags flags,
             CImageLoaderObserver* observer);
    int load(CIODevice& device, CImageLoader::LoadFlags flags, CImageLoaderObserver* observer);
    // ffRawPixels takes the bytes as 8-bit grey, RGB or RGBA pixels of this size; any
    // other format decodes JPEGs at the smallest scale that still covers the size; an
    // observer is asked whether to go on (CImageLoader::lfCancel).
    int load(const CByteArray& data, FileFormat format, const CSizex<int>& size, CImageLoaderObserver* observer);

    // The preview embedded in a file: a raw file's largest preview, a JPEG's EXIF
    // thumbnail (or the JPEG itself at 1/8), a small copy of any other image. A damaged
    // or cut file gives what could be decoded, with the attribute "damaged" set to true.
    static ZQImageFile thumbnail(const CByteArray& data);
    static ZQImageFile thumbnail(const CString& path);
    // JPEG bytes of the preview of a raw file, or of a JPEG's EXIF thumbnail.
    static CByteArray getJpegPreview(CIODevice& device);
    static CSizex<int> jpegImageSize(CIODevice& device);
    // The same for a file's bytes in memory, read where they are.
    static CByteArray getJpegPreview(const CByteArrayRef& data);
    static CSizex<int> jpegImageSize(const CByteArrayRef& data);

    // "samplesize" n decodes JPEGs at 1/n of their size.
    void setAttribute(const CString& name, const ZQVariant& value);
    ZQVariant attribute(const CString& name) const;

    const CMetadata& metadata() const { return m_metadata; }
    void setMetadata(const CMetadata& metadata) { m_metadata = metadata; }

    // Writes the image, with its metadata, to path; ffUnknown chooses the format by the
    // file name's extension. The file is replaced only when it was written completely.
    int save(const CString& path, FileFormat format, CImageLoaderObserver* observer) const;

    std::shared_ptr<ZQHistogram> createHistogram() const;

private:
    int decode(const uint8_t* data, size_t size, FileFormat format, int sampleSize, uint32_t flags,
               CImageLoaderObserver* observer);

    std::shared_ptr<ZQImage> m_image;
    CMetadata m_metadata;
    std::map<CString, ZQVariant> m_attributes;
};
