#pragma once
// The two stacking methods that merge band by band in a band-pass image pyramid instead
// of pixel by pixel, and collapse the merged pyramid into the result after the last layer.
// - Depth-map pyramid (two passes): the depth-map first pass, then every aligned layer is
//   split into bands, and each band is merged under a reduced copy of the depth map, so
//   that coarse detail blends between neighbouring layers over wider areas than fine detail.
// - Pyramid (one pass): each band pixel weights every layer by its band energy against the
//   strongest layer so far, through the engine's smoothing curve; the coarsest level is a
//   plain mean. The strongest layer per pixel of level 1 is recorded as a depth map.

#include "zddepthmapstacking.h"
#include "zqimagepyramid.h"

class ZD_DepthMapPyramidStacking : public ZD_DepthMapStacking {
public:
    explicit ZD_DepthMapPyramidStacking(bool hdr);
    ~ZD_DepthMapPyramidStacking() override;

    // The whole layer: its pyramid reads every pixel.
    bool WarpAreas(std::vector<ZQRectT<int>>* areas) override;

    // Splits the aligned layer into bands and merges each into the result pyramid under the
    // depth pyramid (both made on the first layer of the pass); the last layer of the pass
    // collapses the result. False when a pyramid cannot be made, split, merged or collapsed,
    // when the listener stopped the work, and for float sources, whose levels the plain
    // collapse cannot restore.
    bool Stack_SecondPass(const ZQImage* source, const ZQAlignmentParams& params, ZQListener* listener,
                          ZQThreadingContext* context) override;
    // The depth map during the first pass, the fine detail merged so far during the second,
    // the result once both passes are complete.
    bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) override;

    // The layer's pyramid, as many levels as the result's, split into band-pass levels; a
    // failure is logged under the caller's signature.
    bool SplitIntoBands(const ZQImage* source, ZQImagePyramid& pyramid, ZQListener* listener, const CString& signature);

    ZQImagePyramid m_resultPyramid;
    ZQImagePyramid m_depthPyramid;
    InterpolationType m_sourceKernel = itGaussian4; // builds the source pyramid
    InterpolationType m_bandKernel = itGaussian4;   // splits into bands and collapses
    float m_scaleFactor = 2.f;                      // size ratio of neighbouring levels
};

class ZD_PyramidStacking : public ZD_DepthMapPyramidStacking {
public:
    explicit ZD_PyramidStacking(bool hdr);
    ~ZD_PyramidStacking() override;

    bool RequiresDeformedSource() override;
    bool RequiresOpacityMap() override;
    float GetSmoothingGammaFactor() override;
    // Splits the aligned layer into bands and combines them into the result pyramid. False
    // when a pyramid cannot be made or split, for a source of fewer than three channels
    // or too small for two levels, and when the listener stopped the work.
    bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
               ZQListener* listener, ZQThreadingContext* context) override;
    // After the last layer: collapses the result with the weights, takes the level-1 band
    // energy as the depth map's opacity and lets the base finish the depth map. False when
    // either fails.
    bool PostProcessIfLastLayer() override;
    // The result once every layer is in; before that the level-0 band energy, five times
    // amplified. False before the first layer and when the copy or the drawing fails.
    bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) override;
    bool OnePassMethod() const override;

    // Combines the band levels of source into the result pyramid. Without a context it runs
    // every level in turn (locking each); with one it is the row job of the given level.
    // Vector is the four-float type of the accumulation (SSE2 or portable; both give the
    // same result), T the sample type of the source levels.
    template <typename Vector, typename T>
    bool Combine(const ZQImagePyramid* source, int level, ZQListener* listener, ZQThreadingContext* context);

    // Levels like the result pyramid's, one float each: the largest band energy seen so far.
    ZQImagePyramid m_energyPyramid;
};
