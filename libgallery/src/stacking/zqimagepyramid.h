#pragma once
// An image pyramid: level 0 at the source's full size, each further level smaller by
// the pyramid's scale, down to a minimum size or a level count. The alignment search
// runs coarse to fine over two of them.

#include "zqimage.h"

#include <memory>
#include <vector>

class ZQListener;
struct ZQThreadingContext;

class ZQImagePyramid {
public:
    struct ZQIPyramidLayer : ZQImage {
        bool m_differential = false; // the level holds a band-pass difference
    };

    ZQImagePyramid() = default;
    ~ZQImagePyramid() = default; // the levels go with the last holder of each
    ZQImagePyramid(const ZQImagePyramid&) = delete;
    ZQImagePyramid& operator=(const ZQImagePyramid&) = delete;

    // Drops the old levels and lays out new ones without pixel content: level 0 of
    // width x height, each further one ceil(previous / scale) each way, up to 32 levels,
    // levelLimit of them when it is not 0. With a minSize not 0 it stops before a level
    // whose width or height would be below minSize; it always stops after a 1 x 1 level.
    // With differential every level but the coarsest is marked differential. False, with
    // no levels left, for a bad size or scale or when a level cannot be allocated.
    bool CreatePyramid(ZQI_DataFormat format, int width, int height, float scale, int minSize, int levelLimit,
                       bool differential);

    // Rebuilds the pyramid from source: level 0 a copy with 16-bit (or float) samples,
    // each further level the previous one halved by 2 x 2 averaging (kernel 0) or resized
    // by 1 / scale with the kernel, ceil(previous / scale) each way. Stops before a level
    // below minSize either way (minSize not 0), once levelLimit levels exist (not 0) and at
    // 32 levels. Levels of the same size and format are reused. The listener gets the
    // progress of the first resize only. An alpha image is not supported: false.
    bool CreatePyramid(const ZQImage* source, bool floatSamples, float scale, int minSize, int levelLimit,
                       InterpolationType kernel, const ZQImage* alpha, ZQListener* listener);

    // Turns every level but the coarsest into the band-pass difference between it and
    // the next coarser level resized to its size with the kernel: in the first three
    // channels, 16-bit samples become half the difference, an odd one rounded up, + 32768
    // (at most 65535), so that with a kernel of positive weights the plain collapse never
    // gives a sample back below its value (at most a step per level above it); float
    // samples become (level - upsized) * 0.5 + 32768. Levels must be of one sample size,
    // 16-bit or float. The listener gets the progress of the first resize only. False,
    // with the levels not yet differenced left as they were, when a resize fails or a
    // level has another sample size.
    bool CalculateDifferencialLayers(InterpolationType kernel, ZQListener* listener);
    // Undoes the differencing from the second-coarsest level to level 0: each level gets
    // the next coarser (already restored) level resized to its size with the kernel added
    // back in its first three channels. Plain form (16-bit levels): clamp(upsized +
    // 2 (stored - 32768), 0, 65535). Weighted form (float levels of four channels, the
    // fourth the summed weight): stored * 2 / max(weight, 1e-7) + upsized rounded to the
    // nearest whole step (as the 16-bit levels the bands were taken from), the weight then
    // set to 0, and level 0 clamped into 0..65535. Stops with false at a level of the
    // wrong sample size or channel count, or when a resize fails.
    bool CollapsePyramid(InterpolationType kernel, bool weighted, ZQListener* listener);
    // Shows a differential level: target pixel (x, y), within rect's size and the target,
    // gets in its colour channels the grey min(|G - 32768| * gain, 65535), G the source's
    // green channel (its only one for grey) at (rect.left + x, rect.top + y) on the 16-bit
    // scale. The rectangle is clipped to the source first. Without a context it locks both
    // images and runs itself over the target's rows; with one it is that run's row job.
    // False for a missing or empty image, or one image given as both.
    static bool DrawDifferencialImage(ZQImage* source, ZQImage* target, int gain, ZQRectT<int> rect,
                                      ZQThreadingContext* context);

    ZQIPyramidLayer* GetLayer(int level);
    const ZQIPyramidLayer* GetLayer(int level) const;
    int GetLayerCount() const { return static_cast<int>(m_layers.size()); }

    std::vector<std::shared_ptr<ZQIPyramidLayer>> m_layers;
};
