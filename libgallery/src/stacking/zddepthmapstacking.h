#pragma once
// Depth-map stacking, in two passes over the same layers. The first pass records per
// pixel which layer was sharpest (best_plane), how sharp it was and the mean sharpness;
// the base smooths that into a depth map. The second pass takes every pixel of the result
// from the layer the depth map names, blending two neighbouring layers where the smoothed
// depth lies between their planes.

#include "zdstacking.h"

class ZD_DepthMapStacking : public ZD_Stacking {
public:
    explicit ZD_DepthMapStacking(bool hdr);
    ~ZD_DepthMapStacking() override;

    // Second pass only.
    bool RequiresDeformedSource() override;
    // First pass only.
    bool RequiresOpacityMap() override;
    // In the second pass, the bands of rows, each cut to the columns, where the depth map
    // takes anything of the current layer.
    bool WarpAreas(std::vector<ZQRectT<int>>* areas) override;
    bool Stack(const ZQImage* opacityMap, const ZQImage* source, const ZQAlignmentParams& params,
               ZQListener* listener, ZQThreadingContext* context) override;
    bool PostProcessIfLastLayer() override;
    // The merged result once the second pass has begun; before that a view of the depth map.
    bool GetResults(ZQImage* target, ZQRectT<int> rect, ZQListener* listener, ZQThreadingContext* context) override;
    bool OnePassMethod() const override;

    // Records the layer's opacity into the depth-map images. Without a context it is the
    // driver; with one it is the row job. False when the maps cannot be made or the
    // listener stopped the job.
    virtual bool Stack_FirstPass(const ZQImage* opacityMap, const ZQAlignmentParams& params, ZQListener* listener,
                                 ZQThreadingContext* context);
    // Merges one aligned layer into best_plane_result under the depth map.
    virtual bool Stack_SecondPass(const ZQImage* source, const ZQAlignmentParams& params, ZQListener* listener,
                                  ZQThreadingContext* context);

    // Merges an aligned source into target under depthMap with the plane weighting of the
    // current layer, over the area the three share. Progress goes to the listener only for
    // level 0. Without a context it is the driver; with one the row job. False when the
    // images cannot be locked or the listener stopped the job.
    bool MergeBasedOnDepthMap(const ZQImage* source, const ZQAlignmentParams& params, ZQImage* target,
                              const ZQImage* depthMap, bool flag, int level, ZQListener* listener);
    bool MergeBasedOnDepthMap(const ZQImage* source, const ZQAlignmentParams& params, ZQImage* target,
                              const ZQImage* depthMap, bool flag, int level, ZQListener* listener,
                              ZQThreadingContext* context);

    ZQImage best_plane_result;

private:
    // best_plane_result's rect copied to the target's top left; into 8-bit samples it
    // rounds to the nearest step.
    bool CopyResultRounded(ZQImage* target, const ZQRectT<int>& rect);
};
