#pragma once
// Registers one image against another by a similarity transform (shift, rotation about
// a centre, uniform scale). The search is exhaustive over a grid of candidates around
// the best transform so far; the grid narrows until one candidate is left. Candidates
// are scored by a sampled sum of squared differences on the worker pool. An optional
// refinement afterwards fits the transform below the grid's step.

#include "zqalignment.h"
#include "zqimage.h"
#include "zqrect.h"

#include <cstdint>
#include <memory>

class ZQImagePyramid;
class ZQListener;
struct ZQThreadingContext;

// One candidate of a scoring batch.
struct CalculateDifferenceData {
    ZQAlignment alignment;
    uint32_t count = 0;
    uint64_t sum = 0;
};

class ZQAlignmentDetector {
public:
    // Aligns image to reference. shiftX, shiftY and scale are percentages, rotation is in
    // degrees; at most 2 maxSteps + 1 candidates per dimension; about sampleCount sample
    // points; an empty rect compares the whole reference. False when an image is missing,
    // the two differ in format or have no sampler, or the listener stopped the search.
    bool Align(const ZQImage* image, const ZQImage* reference, float shiftX, float shiftY, float rotation, float scale,
               float brightnessRatio, int maxSteps, int sampleCount, ZQRectT<int> rect, ZQAlignmentParams* result,
               bool flag, ZQAlignmentParams* initial, ZQListener* listener);

    // The same on two pyramids, coarse to fine over the levels both have, each level
    // starting from the coarser one's transform and its narrowed ranges. The result is
    // written only when every level succeeded.
    bool Align(const ZQImagePyramid* image, const ZQImagePyramid* reference, float shiftX, float shiftY,
               float rotation, float scale, float brightnessRatio, int maxSteps, int sampleCount, ZQRectT<int> rect,
               ZQAlignmentParams* result, bool flag, ZQAlignmentParams* initial, ZQListener* listener);

    // One complete search on one pair of images; ranges (shift x and y as fractions of
    // the size, scale change as a fraction, rotation in degrees) are narrowed in place.
    // levelScale 1.0 searches to 0.2 pixel at the image edge, any other value to 0.5.
    bool AlignOneLayer(const ZQImage* image, const ZQImage* reference, float* ranges, float brightnessRatio,
                       int maxSteps, int sampleCount, ZQRectT<int> rect, ZQAlignmentParams* result, bool flag,
                       ZQAlignmentParams* initial, float levelScale, ZQListener* listener);

    // The finest scale step of a search on an image of this size: the change of scale that
    // moves the image's edge (half its larger side from the centre) by 0.2 pixel at level
    // scale 1.0, by 0.5 pixel on the coarser levels of a pyramid.
    static float ScaleStep(int width, int height, float levelScale);

    // Scores the candidates and returns the best (the earliest of equal scores; the first
    // when none has samples). stopped, when given, tells whether the listener stopped it.
    const ZQAlignmentParams* CalculateDifference_Batch(const ZQImage* image, const ZQImage* reference,
                                                       float brightnessRatio, const ZQAlignmentParams* candidates,
                                                       int count, int sampleCount, ZQRectT<int> rect, bool flag,
                                                       float unused, int* stopped, ZQListener* listener);

    // Refines a transform the search found on the same pair of images below the search's
    // grid step. Both images are smoothed alike by a Gaussian, and each sample counts by
    // how alike the two images' local detail is there, so that layers focused differently
    // are compared where their focus agrees; then Gauss-Newton steps fit the
    // dimensions whose range is non-zero (ranges as AlignOneLayer takes them, around
    // start) together with a gain and an offset of brightness, on a dense grid of samples
    // in rect (the whole reference when empty). params is replaced only when the refined
    // transform correlates better with the reference than the given one, stays within the
    // ranges and moves no point of rect by more than two pixels; otherwise it is kept.
    // One-channel 16-bit images only (others keep params). False only when the listener
    // stopped it.
    bool Refine(const ZQImage* image, const ZQImage* reference, const float* ranges, const ZQAlignmentParams& start,
                ZQRectT<int> rect, ZQAlignmentParams* params, ZQListener* listener);

    // Compares two equally sized patches of one-channel 16-bit images (each rectangle cut
    // to its image, then to the smaller of the two extents): the root of the summed squared
    // differences, times 100 per pixel compared, at most 65535; 0 for an empty overlap,
    // 65535 for images of another format.
    uint16_t GetPatchDifference(const ZQImage* a, const ZQImage* b, ZQRectT<int> rectA, ZQRectT<int> rectB,
                                float brightnessRatio);
    // A diagnostic: the patch differences of a 5 x 5 grid of 20 x 20 patches in rect for
    // every shift of a from -50 to 49 each way, written into a 500 x 500 image that is then
    // dropped. Timed; always true.
    bool AlignByPatches(const ZQImage* a, const ZQImage* b, ZQRectT<int> rect, const ZQAlignmentParams* params);

    // The worker job of a batch: samples the first row of each chunk of stepY rows.
    bool CalculateDifference_Threaded(const ZQImage* image, const ZQImage* reference, CalculateDifferenceData* data,
                                      int stepX, int stepY, int count, ZQRectT<int> rect, bool flag,
                                      float brightnessRatio, ZQListener* listener, ZQThreadingContext* context);

private:
    // Working images of Refine, reused by the next call on this detector (one call at a
    // time).
    struct RefineBuffers;
    std::shared_ptr<RefineBuffers> m_refineBuffers;
};
