#pragma once
// The parameter record of a stacking session: method, stacking strengths, alignment
// limits and the panorama layout. The caller owns it and keeps it alive for the whole
// session, which reads it again on later calls.

#include "zqimage.h"
#include "zqinterpolator.h"

#include <cstdint>

// Which engine merges the stack; any other value has none.
enum ZDMethodType : int32_t {
    ZDMT_Weighted = 0,
    ZDMT_Average = 11,
    ZDMT_Panorama = 13,
    ZDMT_DepthMap = 14,
    ZDMT_Pyramid = 15,
    ZDMT_WeightedHDR = 20,
    ZDMT_DepthMapHDR = 21,
    ZDMT_PyramidHDR = 22,
    ZDMT_DepthMapPyramid = 23,
};

// Alignment limits; all five 0 means no alignment: every layer keeps the identity.
struct ZDDeformation {
    double maxShiftX = 0.0;   // percent of the width
    double maxShiftY = 0.0;   // percent of the height
    double maxRotation = 0.0; // degrees
    double maxScale = 0.0;    // percent
    double brightness = 0.0;  // not 0: detect the brightness ratio of each layer
};

// Receives overall progress from 0.0 to 1.0; false asks the session to abort.
using ZDProgressCallback = bool (*)(double progress, void* userData);

struct ZDParams {
    ZDProgressCallback progressCallback = nullptr;
    void* userData = nullptr;
    int32_t layerCount = 0;
    int32_t radius = 8;     // opacity-map smoothing
    int32_t smoothing = 4;  // depth-map smoothing and exponent of the smoothing curve
    int32_t feathering = 3; // softness of transitions between layers, 0 to 10
    ZDDeformation deformation;
    int32_t absoluteReference = 0; // not 0: align against the first layer, else the previous one
    int32_t keepLayersInMemory = 0;
    int32_t reverseSecondPass = 0;
    ZDMethodType method = ZDMT_Weighted;
    // Panorama layout.
    int32_t gridRows = 0;
    int32_t gridColumns = 0;
    int32_t overlapX = 0; // percent
    int32_t overlapY = 0; // percent
    struct {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
    } panoramaRect;       // used when right and bottom are positive
    int32_t featherWidth = 0; // per mille of the image width; 0 or less: no blending
    // The kernel that warps the layers: bicubic (10) by default; the three-lobe Lanczos one
    // (itLanczos3, 30) keeps more of the finest detail of a layer moved by a fraction of a
    // pixel, at a higher cost.
    InterpolationType interpolation = static_cast<InterpolationType>(10); // bicubic
};
