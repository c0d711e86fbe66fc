#pragma once
// An image pyramid: level 0 at the source's full size, each further level smaller by
// the pyramid's scale, down to a minimum size or a level count. The alignment search
// runs coarse to fine over two of them.

#include "zqimage.h"

#include <memory>
#include <vector>

class ZQListener;

class ZQImagePyramid {
public:
    struct ZQIPyramidLayer : ZQImage {
        bool m_differential = false; // the level holds a band-pass difference
    };

    // Rebuilds the pyramid from source: level 0 a copy with 16-bit (or float) samples,
    // each further level the previous one halved by 2 x 2 averaging (kernel 0) or resized
    // by 1 / scale with the kernel, ceil(previous / scale) each way. Stops before a level
    // below minSize either way (minSize not 0), once levelLimit levels exist (not 0) and at
    // 32 levels. Levels of the same size and format are reused. The listener gets the
    // progress of the first resize only. An alpha image is not supported: false.
    bool CreatePyramid(const ZQImage* source, bool floatSamples, float scale, int minSize, int levelLimit,
                       InterpolationType kernel, const ZQImage* alpha, ZQListener* listener);

    ZQIPyramidLayer* GetLayer(int level);
    const ZQIPyramidLayer* GetLayer(int level) const;
    int GetLayerCount() const { return static_cast<int>(m_layers.size()); }

    std::vector<std::shared_ptr<ZQIPyramidLayer>> m_layers;
};
