#pragma once
// Counts of an image's pixel values in bins, per channel and for the luminance, the
// values below or above which a given share of the pixels lies, and their graph.

#include <array>
#include <cstdint>
#include <vector>

class ZQImage;

class ZQHistogram {
public:
    bool Allocate(int binCount);
    void AddPixel(int c0, int c1, int c2);
    bool Initialize(const ZQImage* image, bool linear, int binCount, int samples, bool swapRedBlue, bool force);
    bool InitializeByRGB(const uint32_t* counts, int binCount, bool unused);
    void Copy(const ZQHistogram& other);
    int GetLimit(double fraction, int column, bool fromTop) const;
    bool GetLimits(int* low, int* high, double lowFraction, double highFraction, bool luminance) const;
    double PixelsInRange(int from, int to, int column) const;
    // Draws the counts as a graph into the rectangle of the image whose lower left corner
    // lies x columns right of and y rows above the image's bottom left corner: bars that
    // fade in from the bottom, with an anti-aliased outline. Colour draws the three
    // channels in their own colours, otherwise the luminance in black. A width or height
    // of 0 takes the image's.
    bool Draw(ZQImage* image, int x, int y, int width, int height, int opacity, bool colour, double factor,
              int smoothing) const;

    int BinCount() const { return m_binCount; }
    uint32_t Total() const { return m_total; }
    // Count of one bin in a column: 0 to 2 a channel, 3 the luminance.
    uint32_t Count(int bin, int column) const;

private:
    int binOf(int value) const;
    void addSamples8(const ZQImage& image, int step, bool swapRedBlue);

    uint32_t m_imageChecksum = 0;
    int32_t m_binCount = 0;
    std::vector<std::array<uint32_t, 4>> m_bins;
    uint32_t m_total = 0;
};
