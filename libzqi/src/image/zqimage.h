#pragma once
// The program's in-memory raster image: pixel formats, the description record, lazy
// buffers, the reader/writer data lock and the pixel operations built on them.

#include "zqcolor.h"
#include "zqlock.h"
#include "zqrect.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// Pixel format: 16 * bytes per sample + channels, plus 0x1000 for alpha-first layouts.
enum ZQI_DataFormat : int32_t {
    ZQIDF_None = 0,
    ZQIDF_Gray8 = 0x11,
    ZQIDF_RGB8 = 0x13,
    ZQIDF_RGBA8 = 0x14,
    ZQIDF_Gray16 = 0x21,
    ZQIDF_RGB16 = 0x23,
    ZQIDF_RGBA16 = 0x24,
    ZQIDF_GrayF = 0x41,
    ZQIDF_RGBF = 0x43,
    ZQIDF_RGBAF = 0x44,
    ZQIDF_ARGB8 = 0x1014,
    ZQIDF_ARGB16 = 0x1024,
};

// What a data lock holds: the pixels read (shared with other readers), written (alone)
// or both, in CPU memory unless Gpu asks for the GPU copy. A writer that overwrites
// every pixel takes Write alone, so the pixels need not be made current first.
enum class ZQDataLock : uint32_t {
    None = 0,           // neither half: the first CPU lock still provides the buffer
    Read = 1u << 0,     // the pixels are made current; other readers may share them
    Write = 1u << 1,    // no other reader or writer while held
    ReadWrite = Read | Write,
    Gpu = 1u << 2,      // the GPU copy instead of the CPU buffer
    GpuSync = 1u << 3,  // handed to the GPU layer when a Gpu read uploads the pixels
};

constexpr ZQDataLock operator|(ZQDataLock a, ZQDataLock b)
{
    return static_cast<ZQDataLock>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

constexpr ZQDataLock operator&(ZQDataLock a, ZQDataLock b)
{
    return static_cast<ZQDataLock>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// True when `lock` holds every flag of `part`.
constexpr bool ZQDataLockHas(ZQDataLock lock, ZQDataLock part)
{
    return part != ZQDataLock::None && (lock & part) == part;
}

// Version 100 streams number the formats 1 to 8; any other number gives ZQIDF_None.
ZQI_DataFormat ZQIDF_ConvertV100ToV200(int32_t format);

// Compression of the stream form: 0 (and a requested 1) store raw rows; any other value
// stores no pixels.
enum ZQI_Compression : int32_t {
    ZQIC_None = 0,
    ZQIC_Raw = 1,
};

// Selects the smoothing of ZQImage::Blur. 0 to 4 and 7 are the two-direction averaging
// blurs; 5 and 6 (median filters), 8 (alpha blur) and 9 (FFT separable blur) are other
// filters.
enum ZQI_BlurMethod : int32_t {
    ZQIBM_TwoDirAveraging = 0,         // plain smoothing
    ZQIBM_TwoDirAveragingTwoTap = 1,   // two-tap smoothing
    ZQIBM_TwoDirAveragingClamped = 2,  // keeps edges, cuts isolated spikes
    ZQIBM_TwoDirAveragingLower = 3,    // lower envelope: never raises a sample
    ZQIBM_TwoDirAveragingUpper = 4,    // upper envelope: never lowers a sample
    ZQIBM_TwoDirAveragingWeighted = 7, // two-tap smoothing between two radii by a weight map
};

// Resampling kernel of ZQImage::Draw and the samplers. A value without a kernel of its
// own (1 among them) selects the nearest neighbour.
enum InterpolationType : int32_t {
    itBilinear = 0,
    itNearestNeighbour = 1,
    itBicubic = 10,
    itGaussian4 = 50,
};

// What a sampler does with kernel taps that fall outside the image: 0 repeats the edge
// pixels; 2 takes the colour the caller put into the result (the fill colour) for them.
enum ZQI_FillMarginsMode : int32_t {
    ZQIFMM_RepeatEdge = 0,
    ZQIFMM_FillColor = 2,
};

// Flags for drawing with a source image.
using ZQTransparencyMode = uint32_t;
constexpr ZQTransparencyMode ZQTM_OpaqueSource = 0x1000000;   // source alpha taken as 0xFF00
constexpr ZQTransparencyMode ZQTM_InvertAlpha = 0x10000000;   // source alpha inverted
constexpr ZQTransparencyMode ZQTM_CopyWithAlpha = 0x20000000; // with OpaqueSource: copy alpha too

class ZQListener;
class ZQCLImage;
class ZQInterpolatorBase;
struct ZQAlignmentParams;
class ZQCurve_S_Shape;
struct ZQThreadingContext;

#pragma pack(push, 4)
// Describes an image or an outside pixel buffer.
struct ZQImageInfo {
    uint32_t size = 52;
    uint32_t reserved1 = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;      // bytes from one row to the next; 0 lets Init compute it
    int32_t pixelType = 0;   // 0 own buffer in the given format, 2 8-bit, 3 16-bit, 6 mask, 10 8-bit bottom-up, 13 float
    int32_t channelCode = 0; // 0 none, 1 one channel, 2 three, 3 four alpha last, 4 four alpha first
    int32_t deleteData = 0;  // 1: the image deletes data (new[]) when done with it
    int32_t reserved2 = 0;
    uint8_t* data = nullptr;
    uint64_t reserved3 = 0;
};
#pragma pack(pop)
static_assert(sizeof(ZQImageInfo) == 52, "ZQImageInfo is a 52-byte record");

bool ZQImageInfo_InitWithData(ZQImageInfo* info, int width, int height, int stride, int bytesPerSample,
                              int channels, bool bottomUp, void* data, int deleteData);
bool ZQImageInfo_InitWithAlpha(ZQImageInfo* info, uint8_t* data, int width, int height);

class ZQImage {
public:
    ZQImage();
    ZQImage(ZQImageInfo& info, ZQI_DataFormat format, bool allocate);
    // Gives the buffer back (to the pool when it is borrowed from there).
    ~ZQImage();
    ZQImage(const ZQImage&) = delete;
    ZQImage& operator=(const ZQImage&) = delete;

    // Layout and life cycle.
    bool Init(ZQImageInfo* info, ZQI_DataFormat format, bool allocate);
    bool Done();
    bool Create(int width, int height, ZQI_DataFormat format, bool requireFormat);
    bool Create(const ZQImage* other, ZQI_DataFormat format);
    bool MoveImage(ZQImage* source, bool keepSourceSettings);
    void SetMemAllocationPolicy(bool policy);

    // Data lock: many readers or one writer; the first CPU lock provides the buffer. The
    // lock has no owner: a holder that asks again waits for the time-out (seconds) like
    // any other thread. False on time-out and when no buffer could be provided; the
    // image is then empty. UnlockData takes the same flags its LockData took.
    bool LockData(ZQDataLock lock, double timeout);
    bool UnlockData(ZQDataLock lock);
    bool IsReadLocked() const { return m_readers.load() != 0; }
    bool IsWriteLocked() const { return m_writers.load() != 0; }
    bool UpdateGPUCopy(bool gpuFlag) const;
    bool UpdateCPUCopy() const;
    std::shared_ptr<ZQCLImage> GetCLImage() const { return {}; }
    void SetCLImage(const std::shared_ptr<ZQCLImage>&) {}

    // Describes the pixels (under a CPU read lock); false when they cannot be provided.
    bool FillInfo(ZQImageInfo* info) const;
    static ZQI_DataFormat ConvertDataFormat(ZQI_DataFormat format, int bits, int channels);
    static ZQI_DataFormat IncreaseBitDepth(ZQI_DataFormat format, int bits);

    // Pixel memory: a block borrowed from the pool or a private 64-byte aligned buffer.
    // Every buffer an image gets starts cleared. A failed allocation leaves the image
    // empty and returns false.
    bool PreparePixelData();
    bool AllocatePixelData();
    bool FreePixelData();
    // Set by a writer that fills every byte of every row itself (a decoder) before its
    // first lock: the buffer that lock gets is not cleared. The allocation takes it back.
    bool m_skipNextClear = false;

    // The stream form: a 48-byte header and the raw rows. Save and Load return false on a
    // stream error; Load and LoadHeader refuse a header whose sizes, row size or format do
    // not describe a real image, before anything is allocated.
    bool Save(std::ostream& stream, ZQI_Compression compression) const;
    bool Save(const std::wstring& path, ZQI_Compression compression) const;
    static bool LoadHeader(std::istream& stream, ZQImageInfo& info, ZQI_DataFormat& format);
    bool Load(std::istream& stream);
    bool Load(const std::wstring& path);

    // Single pixels through a colour; the caller holds the data lock. Only the
    // ZQIDF_None instance exists: it uses the image's own format.
    template <ZQI_DataFormat F>
    void GetByFormat(int x, int y, ZQColor* out) const;
    template <ZQI_DataFormat F>
    void SetByFormat(int x, int y, const ZQColor* in, bool checkBounds);

    // Copies and differences.
    bool CopyImage(const ZQImage* source, ZQI_DataFormat format);
    bool CopyRect(const ZQImage* source, int x, int y, int sourceX, int sourceY, int width, int height, bool fit,
                  bool sameFormat, bool allowThreads);
    bool CopyRect(const ZQImage* source, int x, int y, const ZQRectT<int>& rect, bool fit, bool sameFormat,
                  bool allowThreads);
    bool CalculateDifference(const ZQImage& a, const ZQImage& b, int dx, int dy, int factor, bool absolute,
                             bool integral);
    uint32_t GetImageCRC(int samples) const;

    // Channels, smoothing and scaled drawing.
    bool ExtractChannel(const ZQImage* source, int channel, ZQRectT<int>* rect, bool average);
    bool Blur(const ZQImage* source, float radius, ZQI_BlurMethod method, ZQImage* map, int option, float radius2,
              ZQListener* listener);
    bool Draw(const ZQImage* source, ZQRectT<int>* rect, double sourceX, double sourceY, double zoomX, double zoomY,
              double opacity, InterpolationType interpolation, ZQTransparencyMode mode, ZQListener* listener);

    // Two-direction averaging blurs and dust repair.
    // One pass of the averaging blur `method` over the image (horizontal or vertical),
    // run as the job of ZQMultiThreading::StartThreading; radii in pixels; false when the
    // listener asked to stop or the image has no kernel (8-bit samples, other channel counts).
    template <ZQI_BlurMethod method>
    bool Blur_TwoDirAveraging(bool horizontal, float radius, float radius2, ZQImage* map, ZQListener* listener,
                              ZQThreadingContext* context);
    // Replaces every pixel of the area common to this image and map whose map value is at or
    // above threshold by the mean of the nearest clean pixels left, right, above and below,
    // each weighted by 1000 / distance. False unless map is one channel of 16-bit samples.
    bool ApplyDustMap(const ZQImage* map, int threshold);
    // Drawing into the image. Colours are in the image's colour space; alpha 0xFF00 is
    // opaque. The drawing members take the image's data lock themselves, so the caller
    // must not hold it; SetTransparent, SetSmoothed and ChangeBrightness take none and
    // expect the caller's lock. Integer samples written by them are clamped to the 16-bit
    // scale instead of wrapping.
    void SetTransparent(int x, int y, const ZQColor* color, bool checkBounds, bool contrast);
    bool DrawLine(int x1, int y1, int x2, int y2, bool includeEnd, ZQColor color, bool contrast);
    bool DrawDashedLine(int x1, int y1, int x2, int y2, ZQColor color, int dash, int gap);
    bool DrawRectangle(int x1, int y1, int x2, int y2, int lineWidth, ZQColor color, double angle);
    bool DrawGrid(int columns, int rows, ZQColor color, bool contrast);
    bool FillRectangle(const ZQRectT<int>& rect, ZQColor color);
    bool FillRectangle(const ZQRectT<int>& rect, ZQColor color, const ZQRectT<int>& excluded);
    bool PaintRectangle(const ZQRectT<int>& rect, ZQColor color);
    bool PaintRectangle(const ZQRectT<int>& rect, ZQColor color, const ZQRectT<int>& excluded);
    bool PaintRectangle_Threaded(ZQRectT<int> rect, ZQColor* color, struct ZQThreadingContext* context);
    bool FillAlpha(const ZQRectT<int>& rect, unsigned short value);
    bool FillAlpha(const ZQRectT<int>& rect, const ZQImage& mask);
    // Anti-aliased drawing from soft dots, brightness changes, shadows and ovals.
    bool SetSmoothed(float cx, float cy, float diameter, const ZQColor* color, bool contrast);
    bool DrawSmoothLine(double x1, double y1, double x2, double y2, double width, ZQColor color, bool contrast);
    bool DrawArrow(double x1, double y1, double x2, double y2, double width, ZQColor color, bool contrast,
                   double headLength, double headWidth, double startGap, double endGap);
    bool DrawGradientLine(int x1, int y1, int x2, int y2, double width, ZQColor start, ZQColor end,
                          double exponent);
    bool DrawSmoothPoints(double x1, double y1, double x2, double y2, ZQColor color, double diameter, double spacing,
                          bool includeEnd);
    bool DrawCircle(int cx, int cy, int radius, ZQColor color);
    bool DrawSmoothCircle(int cx, int cy, double radius, double verticalScale, double width, ZQColor first,
                          ZQColor second, double dashLength, int dashShare, bool contrast, int quadrants);
    bool ChangeBrightness(int x, int y, int factor, bool checkBounds, bool darken);
    bool ChangeLineBrightness(int x1, int y1, int x2, int y2, bool includeEnd, int factor, bool checkBounds);
    bool DrawLineByMixingImages(int x1, int y1, int x2, int y2, bool includeEnd, int opacity, ZQImage* source,
                                int sourceX, int sourceY, ZQTransparencyMode mode);
    bool DrawShadow(int left, int top, int right, int bottom, int size, int strength, ZQImage* source, int sourceX,
                    int sourceY, ZQTransparencyMode mode);
    bool DrawOval(int x, int y, int feather, ZQImage* source, int insetX, int insetY, ZQTransparencyMode mode,
                  bool shape);
    // Row job of DrawOval; featherCurve is the falling S-shaped curve of the feather.
    bool DrawOval_Threaded(ZQCurve_S_Shape* featherCurve, ZQImage* source, int x, int y, int feather, int insetX,
                           int insetY, bool shape, ZQTransparencyMode mode, struct ZQThreadingContext* context);
    // Resampling, halving and geometry. A resize, halving or format change that fails
    // leaves the image as it was.
    bool FastDownSizeBy2(const ZQImage* source, bool gray16);
    template <bool toGray>
    bool FastDownSizeBy2_Threaded_Universal(const ZQImage* source, ZQThreadingContext* context);
    template <typename T, int C, bool toGray>
    bool FastDownSizeBy2_Threaded(const ZQImage* source, ZQThreadingContext* context);
    // Samples the image at (x, y), pixel i centred on i, with the kernel into the three
    // channels of colour (16-bit scale), rounded. Taps outside the image repeat the edge,
    // or with ZQIFMM_FillColor take colour's own channels as they were on entry. False,
    // colour unchanged, for a position that is not finite or an image of another format.
    // Instances exist for ZQIDF_RGB8, ZQIDF_RGBA8, ZQIDF_Gray16, ZQIDF_RGB16, ZQIDF_RGBA16.
    template <ZQI_DataFormat F>
    bool GetSmoothedT(float x, float y, ZQColor* colour, ZQI_FillMarginsMode mode, const ZQInterpolatorBase& kernel,
                      const ZQImage* mask) const;
    // Warps source into this image (made like source when empty): every pixel p of rect
    // (clipped to this image; the whole image for null) gets the source sampled with the
    // kernel at the point params maps p to, pixel i centred on i. With ZQIFMM_FillColor a
    // point outside the source's area gets the fill colour (black for null) and kernel
    // taps beyond the edge take it too; otherwise the edge repeats. The result is opaque.
    // Source may be this image. Float sources have no sampler: false. False, too, when
    // the listener asks to stop (the rows done so far are written).
    bool ApplyDeformation(const ZQImage* source, const ZQRectT<int>* rect, const ZQAlignmentParams& params,
                          ZQI_FillMarginsMode mode, const ZQColor* fill, InterpolationType kernel,
                          ZQTransparencyMode transparency, ZQListener* listener);
    // Sets the colour channels of the pixels of rect (clipped to the image) that params
    // maps outside the image's area to 0. With a context it is the row job of a run over
    // the rows of rect, the caller holding the write lock; without, it locks and runs
    // itself. The flag and value take no part.
    bool FillMarginsWithPureBlack(const ZQAlignmentParams& params, bool flag, ZQRectT<int> rect, int value,
                                  ZQThreadingContext* context);
    // True when other has this image's size and format and the same pixel bytes.
    bool HasTheSameContent(const ZQImage* other) const;
    // The difference of a and b (b shifted by dx, dy) over rect, kept inside a (an empty
    // rect is the whole of a); with a context it is the row job of that front end.
    bool CalculateDifferenceEx(const ZQImage& a, const ZQImage& b, const ZQRectT<int>& rect, int dx, int dy,
                               int factor, bool absolute, bool integral, ZQThreadingContext* context);
    // Adds a signed difference (ZQIDF_Gray16 or ZQIDF_RGB16, as CalculateDifference makes
    // it with factor 1) back onto this image of the same size and format.
    bool AddDifference(const ZQImage* difference);
    // In-place transforms; a transform that cannot lay out its result keeps the image.
    bool FlipVertically();
    bool FlipHorizontally();
    bool Flip45();
    bool Rotate90(bool clockwise);
    bool Rotate180();
    // Converts the pixels in place; on failure the image keeps its old format and pixels.
    bool ConvertToDataFormat(ZQI_DataFormat format);
    bool CreateAlpha();
    bool RemoveAlpha();
    // Resize front ends, crop and margins.
    static bool ApplyProportions(int sourceWidth, int sourceHeight, int* width, int* height);
    bool Resize(const ZQImage* source, InterpolationType interpolation, float scaleX, float scaleY,
                ZQListener* listener);
    bool ResizeTo(const ZQImage* source, int width, int height, InterpolationType interpolation, bool keepAspect,
                  ZQListener* listener);
    bool Crop(const ZQRectT<int>& rect);
    bool FillWithImage(const ZQImage* source, InterpolationType interpolation, int x, int y, int width, int height,
                       ZQTransparencyMode mode);
    ZQRectT<int> DetectBlackMargins() const;
    bool CropBlackMargins();
    bool FillBlackBorderWithSmoothedValues(ZQRectT<int> rect, double unused);
    // Colour spaces, tone, statistics and channel operations. The row jobs (members
    // taking a ZQThreadingContext) are run by their front ends on the worker pool; the
    // conversions, ReplaceColors, LoadChannel's callers and the unlocked statistics
    // hold the data lock themselves where other threads may touch the image.
    bool toColorSpace(ZQI_ColorSpace target, const ZQImage* source);
    bool toLinearRGB();
    bool toNonLinearRGB();
    bool RGBtoYUV(ZQI_ColorSpace target);
    bool YUVtoRGB(ZQI_ColorSpace target);
    bool toLinearRGB_Threaded(ZQThreadingContext* context);
    bool toNonLinearRGB_Threaded(ZQThreadingContext* context);
    bool RGBtoYUV_Threaded(ZQI_ColorSpace target, ZQThreadingContext* context);
    bool YUVtoRGB_Threaded(ZQI_ColorSpace target, ZQThreadingContext* context);
    bool toColorSpace_PixelByPixel(ZQI_ColorSpace target, const ZQImage* source, ZQThreadingContext* context);
    bool DrawFullRGBGammut();
    bool DrawFullYUVGammut();
    bool ChangeImageBrightness(double factor, ZQRectT<int> rect, ZQThreadingContext* context);
    bool ApplyGamma(int blackLevel, double gain, double gamma, ZQRectT<int> rect, const std::vector<float>* curve,
                    ZQThreadingContext* context);

    double CalculateStandardDeviation(ZQRectT<int> rect, const ZQImage* other, int offsetX, int offsetY,
                                      bool signedMaximum);
    double CalculateStandardDeviation(ZQRectT<int>* rect, ZQImage* other, int offsetX, int offsetY);
    double CalculateEdgeDeviation(ZQRectT<int>* rect, ZQImage* other, int offsetX, int offsetY);
    double CalculateAverageContrast();

    bool ExtractChannel_Threaded(const ZQImage* source, int channel, bool average, int left, int top,
                                 ZQThreadingContext* context);
    bool LoadChannel(ZQImage* source, int channel);
    bool BRGtoRGB();
    bool ReplaceColors(int count, const ZQColor* from, const ZQColor* to, int* tolerances);
    bool ReplaceColors_Threaded(const ZQColor* from, const ZQColor* to, int count, int* tolerances,
                                ZQThreadingContext* context);
    bool GetNoise(ZQColor* result, ZQColor reference, int x, int y, int size);
    bool GetNonTransparentRect(ZQRectT<int> rect, ZQRectT<int>* result);
    bool ForEachPixel(std::function<void(int, int)> function, bool unused);
    bool UpdatePixels(std::function<bool(int, int, ZQColor&)> function, bool unused);
    bool ForEachLine(std::function<bool(int)> function, bool unused);

    // Address of pixel (x, y); valid while a data lock is held.
    uint8_t* PixelAddress(int x, int y) const
    {
        return m_data + static_cast<std::ptrdiff_t>(y) * m_stride + static_cast<std::ptrdiff_t>(x) * m_pixelSize;
    }
    bool IsEmpty() const { return m_width == 0 || m_height == 0; }

    ZQLock m_lock;
    ZQI_DataFormat m_format = ZQIDF_None;
    int32_t m_colorSpace = ZQICS_None;
    uint8_t* m_data = nullptr;
    bool m_ownsData = false;
    int32_t m_bytesPerSample = 0;
    int32_t m_stride = 0;
    int32_t m_channels = 0;
    int32_t m_pixelSize = 0;
    bool m_memAllocationPolicy = false;
    int32_t m_disableThreads = 0;
    int32_t m_syncState = 2;
    std::atomic<int64_t> m_readers{0};
    std::atomic<int64_t> m_writers{0};
    ZQImageInfo m_info;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::shared_ptr<ZQCLImage> m_clImage;
    std::shared_ptr<ZQImage> m_poolBlock;
    std::shared_ptr<void> m_memoryOwner;

private:
    void ResetDescription();
    bool ConvertRows(const ZQImage* source, int x, int y, int sourceX, int sourceY, int width, int height);
    bool CalculateDifferenceRows(const ZQImage& a, const ZQImage& b, const ZQRectT<int>& rect, int dx, int dy,
                                 int factor, bool absolute, bool integral, ZQThreadingContext* context);
};

// The one instance of each single-pixel accessor, declared here so that every file sees it
// before its first use.
template <>
void ZQImage::GetByFormat<ZQIDF_None>(int x, int y, ZQColor* out) const;
template <>
void ZQImage::SetByFormat<ZQIDF_None>(int x, int y, const ZQColor* in, bool checkBounds);

// Weights of the averaging blurs for a radius in pixels: the feedback weight
// trunc(4096 r / (r + 8)) with its lowest bit cleared (0..4094), the input weight 4096 minus
// that (halved for the two-tap methods 1 and 7), and the kernel length
// max(2 ln(2 - 2q) / ln(K1 / 4096), 2).
int GetAverageWeight_K1(float radius);
int GetAverageWeight_K2(float radius, ZQI_BlurMethod method);
float GetKernelSize(float radius, float q);

// Bytes per sample and channels of a format of the table, 0 for any other value.
int ZQI_BytesPerSample(ZQI_DataFormat format);
int ZQI_Channels(ZQI_DataFormat format);

// Four-neighbour flood fill of `area` from (x, y): callback(x, y, a, b, true) asks whether a
// pixel is to be left alone (a border or already filled), callback(x, y, a, b, false)
// fills it. The callback must report a filled pixel as to be left alone.
bool FillArea(ZQRectT<int>& area, int x, int y, void* a, void* b, bool (*callback)(int, int, void*, void*, bool));
