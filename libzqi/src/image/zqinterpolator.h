#pragma once
// Resampling kernels of the image library and the per-axis weight tables that the scaled
// draw builds from them.

#include "zqimage.h"

#include <cstdint>
#include <vector>

// The three-lobe Lanczos kernel, six taps: a sharper choice than bicubic for warps by a
// fraction of a pixel.
inline constexpr InterpolationType itLanczos3 = static_cast<InterpolationType>(30);

// A separable interpolation kernel with a fixed number of taps. Sample positions are in
// pixel units with pixel i centred on i; Weights gives, for a position p, the weight of
// each source pixel First(p) + k, k < Taps(). The weights always sum to 1.
class ZQInterpolatorBase {
public:
    virtual ~ZQInterpolatorBase() = default;

    // The process-wide kernel of a type; a type without a kernel of its own gets the
    // nearest neighbour.
    static const ZQInterpolatorBase& GetInterpolator(InterpolationType type);

    InterpolationType Type() const { return m_type; }
    int Taps() const { return m_taps; }
    bool IsNearest() const { return m_taps == 1; }

    // First source index of the taps for position p (before clamping to the image).
    int First(double p) const;
    // The Taps() weights of the source pixels First(p), First(p) + 1, ...
    void Weights(double p, float* weights) const;

protected:
    ZQInterpolatorBase(InterpolationType type, int taps) : m_type(type), m_taps(taps) {}
    // Kernel value at distance d (0 <= d <= Taps() / 2) from the sample position.
    virtual double Kernel(double d) const = 0;

private:
    InterpolationType m_type;
    int m_taps;
};

// The resampling weights of one axis of a scaled draw: for each destination position of
// the drawn range, the source indices of its taps (clamped to the source, so edge pixels
// repeat) and their weights.
struct ZQImageDraw_Weights {
    int count = 0;            // destination positions
    int taps = 0;             // taps per position
    int sourceFirst = 0;      // smallest source index any tap reads
    int sourceLast = -1;      // largest source index any tap reads
    std::vector<int32_t> index;  // count x taps source indices
    std::vector<float> weight;   // count x taps weights

    // Destination position i (0 <= i < destCount) samples the source at
    // sourceStart + (destOffset + i + 0.5) / zoom, in a coordinate system where source
    // pixel j covers [j, j + 1). False for an empty source or range or a bad zoom.
    // A zoom below 0.5 (shrinking by more than 2) samples by area instead of with the
    // kernel: each position is the mean of the source pixels its span covers, weighted by
    // the part covered, so fine detail averages out instead of aliasing.
    bool Prepare(const ZQInterpolatorBase& kernel, int sourceSize, double sourceStart, double zoom, int destOffset,
                 int destCount);

private:
    bool PrepareArea(int sourceSize, double sourceStart, double zoom, int destOffset);
};
