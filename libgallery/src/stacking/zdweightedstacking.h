#pragma once
// Weighted stacking: every output pixel is an average of all layers, each weighted by a
// steep power of its sharpness relative to the sharpest layer at that pixel, so the
// sharpest dominates and nearly as sharp layers blend in smoothly. One pass; it keeps the
// depth-map images as the depth-map method does, which the base post-processes.

#include "zdstacking.h"
#include "zqvector.h"

class ZD_WeightedStacking : public ZD_Stacking {
public:
    explicit ZD_WeightedStacking(bool hdr);
    ~ZD_WeightedStacking() override;

    bool RequiresDeformedSource() override { return true; }
    bool RequiresOpacityMap() override { return true; }
    float GetSmoothingGammaFactor() override { return 1.f; }
    // Runs Stack_SSE with the SSE2 vector when the processor has it, else the portable one.
    bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
               ZQListener* listener, ZQThreadingContext* context) override;
    // Adds the layer into pixel_sum and the depth-map images. Without a context it is the
    // driver; with one the row job. False when an image cannot be made or the listener
    // stopped the job.
    template <typename Vector>
    bool Stack_SSE(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
                   ZQListener* listener, ZQThreadingContext* context);
    // Writes the normalised sums of rect to the target's origin. False before the first
    // layer and when the listener stopped the job.
    bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) override;
    bool OnePassMethod() const override { return true; }

    // Per pixel the weighted sums of red, green and blue (16-bit scale) and of the weights.
    ZQImage pixel_sum;
};
