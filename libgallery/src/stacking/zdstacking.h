#pragma once
// The base of every focus-stacking method. It owns what the methods share: the stack
// geometry, the stacking parameters, the alignment of every layer (through its deformation
// filter), the per-layer opacity map that measures local sharpness, the depth-map images,
// their post-processing after the first pass, and the layer pipeline AddImage. A method
// supplies its merge step (Stack), its result (GetResults) and the predicates that tell
// the pipeline what it needs.

#include "zddeformationfilter.h"
#include "zdparams.h"
#include "zqalignment.h"
#include "zqcurves.h"
#include "zqimage.h"
#include "zqrect.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CString;
class ZQListener;
class ZQProgress;
struct ZQThreadingContext;

// One layer's transform at full resolution and its position on the depth scale.
struct ZDLayerInfo {
    ZQAlignmentParams params;
    int32_t depthPosition = 0;
};

// A histogram of 16-bit values in 2^bits bins (bin = value >> (16 - bits)).
template <int bits>
struct ZQWordHistogram {
    static constexpr int kBins = 1 << bits;
    std::vector<uint32_t> bins = std::vector<uint32_t>(kBins, 0u);
    int32_t binCount = kBins;
    int32_t total = 0;
};

// Writes one line to the image library's log: the function's name, then the message.
void ZD_LogFailure(const CString& function, const char* message);

// Counts the samples of a one-channel 16-bit image into histogram (added to what it
// holds). Without a context it read-locks the image and runs itself over the rows on the
// worker pool; with one it is that run's row job. False for any other format.
bool GetGrayHistogram(const ZQImage* image, ZQWordHistogram<10>* histogram, ZQThreadingContext* context);

// The smoothing curve: 1000 entries of f(i / 999) over the ratio 0..1, read with linear
// interpolation between neighbouring entries.
class ZDSmoothingCurve : public ZQCurve<float, 1, 1, 1000> {
public:
    double GetPreciseValue(double) override { return 0.0; }
    bool IsReady() const { return m_table.size() == 1000; }
    // The curve at ratio (0..1): u = ratio * 999, the entry at trunc(u), or the blend of it
    // and the next by the fraction of u.
    float Read(float ratio) const
    {
        const float u = ratio * 999.f;
        const int k = static_cast<int>(u);
        const float f = u - static_cast<float>(k);
        if (f == 0.f)
            return (*this)[k];
        return (1.f - f) * (*this)[k] + f * (*this)[k + 1];
    }
};

// Holds the data locks of several images for a scope and releases them in reverse order.
// A null image is skipped, and an image already held is not locked again (a read after a
// write of the same image is covered by the write); a write after a read of the same image
// is refused, since the two would wait for each other.
class ZDImageLocks {
public:
    ZDImageLocks() = default;
    ~ZDImageLocks();
    ZDImageLocks(const ZDImageLocks&) = delete;
    ZDImageLocks& operator=(const ZDImageLocks&) = delete;
    // False when the lock is not granted in time (the image is then left empty by it).
    bool Read(const ZQImage* image);
    bool Write(ZQImage* image);

private:
    bool Take(ZQImage* image, bool write);
    std::vector<std::pair<ZQImage*, ZQDataLock>> m_held;
};

// Reads an opacity map at the point a transform maps a pixel to: the sample itself for the
// identity, otherwise bilinear with 8-bit fixed-point fractions, the position clamped to
// the map's size minus 2.001 (so the last row and column are never read at full weight).
// An empty map reads 0. The caller holds the map's read lock.
class ZDOpacitySampler {
public:
    ZDOpacitySampler(const ZQImage* map, const ZQAlignmentParams& params, bool identity);
    uint32_t At(int x, int y) const;

private:
    const ZQImage* m_map;
    ZQAlignment m_alignment;
    bool m_identity;
    bool m_empty;
    float m_limitX = 0.f;
    float m_limitY = 0.f;
};

class ZD_Stacking {
public:
    explicit ZD_Stacking(bool hdr);
    ZD_Stacking(const ZD_Stacking&) = delete;
    ZD_Stacking& operator=(const ZD_Stacking&) = delete;

    // The engine of a method; empty for a value that has none.
    static std::shared_ptr<ZD_Stacking> CreateInstance(ZDMethodType method);

    // Whether Stack wants the layer warped into the reference geometry.
    virtual bool RequiresDeformedSource() = 0;
    // Whether AddImage must build the layer's opacity map.
    virtual bool RequiresOpacityMap() = 0;
    // The parts of the reference geometry that Stack will read of the current warped layer,
    // when that is less than the whole (the rest of the warp is then skipped). False: the
    // whole layer.
    virtual bool WarpAreas(std::vector<ZQRectT<int>>* areas);
    // Factor of the smoothing curve's exponent; 0 means the method reads no curve.
    virtual float GetSmoothingGammaFactor();
    // Merges one layer. Without a context it is the top-level call; the methods run their
    // row jobs through their own worker members. False when the merge failed or was stopped.
    virtual bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
                       ZQListener* listener, ZQThreadingContext* context) = 0;
    // After the last layer of the first pass: turns the depth-map images into a smooth
    // full-size depth map. True at once for any other layer.
    virtual bool PostProcessIfLastLayer();
    virtual ~ZD_Stacking();
    // The layer pipeline: index, alignment, opacity map, warp, merge, post-processing.
    // False, with the layer not counted, when a step fails or the listener stops it, and
    // for a layer that is empty or not of the first layer's size.
    bool AddImage(const ZQImage* image, ZQListener* listener);
    // The current result, or the method's preview of it.
    virtual bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) = 0;
    // True when one pass over the layers gives the final result.
    virtual bool OnePassMethod() const;

    void SetStackingParams(int radius, int smoothing, int feathering, bool reverseSecondPass);
    void SetStackSize(int n);
    // The transform of a layer at full resolution and its depth position; newly allocated,
    // owned by the caller. Null while the filter has no layer entries or more than N.
    ZDLayerInfo* GetLayerInfo(int index) const;

    static int EstimateMemoryRequirementsInMB(int width, int height, int bitsPerSample, ZDMethodType method,
                                              int layers, bool keepLayers);

    // Local sharpness of a working image (one channel, 16 bits): its difference from a
    // blurred copy, smoothed. noise sets both blur radii (percent of the larger side).
    bool CreateOpacityMap(ZQImage* opacity, const ZQImage* gray, double noise, int layerIndex);
    // out = the detail of gray against blurred, amplified in dark areas. The three must be
    // of one size; out may be blurred.
    bool FindTexture(const ZQImage* gray, const ZQImage* blurred, ZQImage* out);
    bool FindTexture_Threaded(const ZQImage* gray, const ZQImage* blurred, ZQImage* out, ZQThreadingContext* context);
    // Pulls the depth map's values towards the layer positions. Called with two nulls it
    // builds its table and runs itself over the rows of best_plane.
    bool ApplyFeathering(unsigned int* table, ZQThreadingContext* context);

    // Utilities for callers of the engine.
    // The smallest value at or below which fraction of the samples of a one-channel
    // 16-bit image lie.
    int DetectNoiseLevel(ZQImage* image, double fraction);
    // mask (one channel, 16 bits, best_plane's size): how much each pixel belongs to the
    // current layer by the depth map.
    bool CreateLayerMask(ZQImage* mask);

    int32_t m_radius = 8;
    int32_t m_smoothing = 4;
    int32_t m_feathering = 3;
    bool m_reverseSecondPass = false;
    bool m_hdr = false;
    float m_scale = 0.5f;
    int32_t m_layersAdded = 0;
    int32_t m_stackSize = 0;
    int32_t m_layerIndex = 0;
    ZQImage opacitymap;
    ZQRectT<int> m_workingRect;
    ZQImage best_plane;
    ZQImage best_plane_opacity;
    ZQImage threshold_opacity;
    ZDSmoothingCurve m_smoothingCurve;
    ZD_DeformationFilter m_deformationFilter;

protected:
    // The plane step: 65535 / max(N - 1, 1), an integer division.
    int PlaneStep() const;
    // Whether the current layer opens its pass: index 0, or N - 1 in a reverse second pass.
    bool IsFirstLayerOfPass() const;
    // Whether the current layer closes its pass: index N - 1, or 0 in a reverse second pass.
    bool IsLastLayerOfPass() const;
    // Records the current layer's opacity v at one pixel of the depth-map images: adds
    // v / n to the running mean, and takes the layer as the sharpest when v reaches the best
    // opacity so far (ties go to the later layer). Gives that earlier best (0 for the first
    // layer of the pass).
    static uint32_t RecordOpacity(uint32_t v, bool first, uint32_t n, uint16_t code, uint16_t& plane, uint16_t& best,
                                  uint16_t& sum)
    {
        const uint32_t m = first ? 0u : best;
        const uint32_t t = first ? 0u : sum;
        sum = static_cast<uint16_t>(t + v / n);
        if (v >= m) {
            best = static_cast<uint16_t>(v);
            plane = code;
        }
        return m;
    }
    // The area of the result that GetResults copies: an empty rect is the whole target;
    // then cut to the working rectangle and to the target's size.
    ZQRectT<int> ResultRect(const ZQImage* target, ZQRectT<int> rect) const;

private:
    void AdvanceLayerIndex();
    // Warps the layer into the reference geometry over the areas Stack will read.
    bool WarpLayer(const ZQImage* image, const ZQAlignmentParams& params, ZQImage* deformed, ZQProgress* progress);

    // The size of the first layer; every later layer must have it.
    int32_t m_layerWidth = 0;
    int32_t m_layerHeight = 0;
};
