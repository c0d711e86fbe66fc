#pragma once
// Average stacking: the result is the running mean of all layers, each warped into the
// reference geometry by the base. No opacity map, no depth map, one pass.

#include "zdstacking.h"

class ZD_AverageStacking : public ZD_Stacking {
public:
    explicit ZD_AverageStacking(bool hdr);
    ~ZD_AverageStacking() override;

    bool RequiresDeformedSource() override { return true; }
    bool RequiresOpacityMap() override { return false; }
    float GetSmoothingGammaFactor() override { return 0.f; }
    // Blends the aligned source into the mean with the weight 1024 / (i + 1) of layer i;
    // the first layer of the pass starts the mean. With a context it is the row job.
    // False when the first copy fails or the listener stopped the job.
    bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
               ZQListener* listener, ZQThreadingContext* context) override;
    // Nothing to finish.
    bool PostProcessIfLastLayer() override { return true; }
    // Copies the mean (the rectangle of it) to the target's origin; false before the first
    // layer and when the copy fails.
    bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) override;
    bool OnePassMethod() const override { return true; }

    ZQImage m_result;
};
