#pragma once
// Decides, for every layer of a stack, how that layer is shifted, rotated, scaled and
// brightened against the stack's reference, and keeps the answer per layer for the engine
// that warps and merges the layers.

#include "zdparams.h"
#include "zqalignmentdetector.h"
#include "zqalignment.h"
#include "zqimage.h"
#include "zqprogress.h"
#include "zqrect.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ZQImagePyramid;
class ZQListener;

class ZD_DeformationFilter : public ZQProgress {
public:
    ZD_DeformationFilter();
    ~ZD_DeformationFilter() override;
    ZD_DeformationFilter(const ZD_DeformationFilter&) = delete;
    ZD_DeformationFilter& operator=(const ZD_DeformationFilter&) = delete;

    void SetDeformationLimits(const ZDDeformation& limits);
    // A non-zero maxSteps or sampleCount replaces the member, 0 keeps it; useCache always
    // replaces m_useCache. Always true.
    bool SetAlignmentParams(int maxSteps, int sampleCount, bool useCache);

    // Handles the next layer (image is the layer's working image) and appends exactly one
    // entry to the layer list, unless it fails first. lastImage frees both pyramids: the
    // next call starts a new reference. False when the listener stopped the work or, in
    // HDR mode, the local-contrast map could not be made.
    bool DetectDeformation(const ZQImage* image, bool hdr, bool lastImage, ZQListener* listener);
    // Searches one pyramid pair; rect is in pixels of level 0. The result is written even
    // when the search stopped (the identity then); false when the listener stopped it.
    bool DetectDeformation(const ZQImagePyramid* current, const ZQImagePyramid* reference,
                           ZQAlignmentParams* result, const ZDDeformation* limits, const ZQRectT<int>& rect,
                           ZQListener* listener);

    // How far a found scale may lie from the true one (0 when the filter searches no
    // scale, or has searched nothing yet); a magnification within it is none.
    float ScaleNoise() const;

    // The stored transform of a layer; the identity with centre (0, 0) for an index outside
    // the list or when the filter does no alignment.
    ZQAlignmentParams GetDeformation(int layer) const;

    // Turns a one-channel 16-bit image into its local-contrast map; target may be source.
    static bool FindHDRTexture(const ZQImage* source, ZQImage* target, float radius);
    // The median mid-tone ratio of reference to image over the pixels both cover; 0 when
    // no pixel qualifies.
    float CalculateHDRBrightnessFactor(const ZQImage* image, const ZQImage* reference,
                                       const ZQAlignmentParams* params);
    // The mean sample value on the 16-bit scale over rect (the central area when rect is
    // empty); 1.0 when no sample is read.
    float CalculateTotalBrigtness(const ZQImage* image, const ZQRectT<int>& rect);

    // Warps image in place with params (margins black).
    bool ApplyDeformation(ZQImage* image, const ZQAlignmentParams& params, ZQListener* listener);
    // Warps source into target, which is created with the source's size and format.
    bool ApplyDeformation(const ZQImage* source, ZQImage* target, const ZQAlignmentParams& params,
                          ZQI_FillMarginsMode mode, ZQListener* listener);

    // Every search result by its key (the CRC of the layer and of every setting and the
    // previous transform), shared by every filter in the process; it only grows. Read and
    // written under DeformationCacheMutex, so that sessions on different threads may run.
    static std::map<uint32_t, ZQAlignmentParams> DeformationCache;
    static std::mutex DeformationCacheMutex;

    ZDDeformation m_limits;
    int m_maxSteps = 3;
    int m_sampleCount = 10000;
    ZQRectT<double> m_detectionRect{0.0, 0.0, 1.0, 1.0}; // fractions of width and height
    bool m_useCache = true;
    std::shared_ptr<ZQImagePyramid> m_refPyramid;
    std::shared_ptr<ZQImagePyramid> m_curPyramid;
    ZQImage m_hdrReference;
    ZQAlignmentParams m_current{0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    ZQRectT<int> m_validRect{0, 0, 0, 0}; // covered by every layer, in working-image pixels
    int m_searchedWidth = 0; // the size of the images the search compares
    int m_searchedHeight = 0;
    float m_refBrightness = 0.f;
    float m_lastBrightness = 0.f;
    std::vector<ZQAlignmentParams> m_layerParams;
    float m_scaleBeforePrevious = 0.f;
    float m_previousScale = 0.f;
    bool m_absoluteReference = true;
    // After the grid search, refine each layer's transform below the search's step (see
    // ZQAlignmentDetector::Refine). Off here, so that the filter alone does the search as
    // it is; the stacking session turns it on.
    bool m_refineAlignment = false;
    ZQAlignmentDetector m_refiner; // keeps the refinement's working images until the last layer
    uint32_t m_crc = 0;
    float m_maxBrightnessDeviation = 0.f;
    bool m_abnormalMagnification = false;
    InterpolationType m_interpolation = itBicubic;

private:
    // The steps of DetectDeformation on the layer's working image: the first layer becomes
    // the reference; a later one is searched against it, or taken from the cache.
    bool StartReference(const ZQImage* work, ZQListener* listener);
    bool FindAgainstReference(const ZQImage* work, ZQListener* listener);
    // The cache key of a layer: its CRC chained to the reference's, every setting and the
    // previous transform.
    uint32_t CacheKey(const ZQImage* work) const;
    // Keeps the largest brightness deviation worth reporting, and marks a magnification
    // that breaks the run of the last three layers' scales.
    void TrackBrightnessAndMagnification();
    // Cuts the area every layer covers down to the current layer's transformed frame.
    void NarrowValidRect(int width, int height);
};
