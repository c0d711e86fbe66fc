#pragma once
// Test helpers for the stacking engine: focus stacks made by the shared stackgen generator
// (whose all-in-focus truth and depth are known), images read through ImageMagick, and the
// generator's own quality metric.

#include "stacking/zdparams.h"
#include "stacking/zqprogress.h"
#include "zqalignment.h"
#include "zqimage.h"

#include <atomic>

#include <memory>
#include <string>
#include <vector>

namespace gallerytest {

struct StackgenStack {
    std::string dir;
    std::vector<std::unique_ptr<ZQImage>> frames; // RGB8, decoded from the JPEG frames
    ZQImage truth;                               // RGB8
    ZQImage depth;                               // Gray16: 0 at frame 0's focus, 65535 at the last
};

// The stack that stackgen.py makes with these arguments (besides --out), read once per
// process; the generated files are kept in a private cache folder under the system's
// temporary folder, shared by the processes of one user. Null, with the reason in why,
// when the shared folder, the generator's Python modules or ImageMagick are missing or the
// generation fails.
const StackgenStack* stackgenStack(const std::string& arguments, std::string* why);

// The frame geometry the generator recorded in its folder's meta.json, one transform a
// frame: frame k magnified by its scale about the centre ((size - 1) / 2 with pixel i
// centred on i), then shifted, so that reference point q shows at scale (q - c) + c + t.
// False when the file is missing or has another layout.
bool breathingOf(const std::string& folder, int width, int height, std::vector<ZQAlignmentParams>* frames);
// The same for a stack made by stackgenStack: one transform for each of its frames, or false.
bool breathingOf(const StackgenStack& stack, std::vector<ZQAlignmentParams>* frames);

// The session parameters the tests merge real stacks with: the method over `layers`
// layers, radius and smoothing 5, no feathering, no alignment, layer copies kept.
inline ZDParams realStackParams(int layers, ZDMethodType method)
{
    ZDParams p;
    p.layerCount = layers;
    p.radius = 5;
    p.smoothing = 5;
    p.feathering = 0;
    p.keepLayersInMemory = 1;
    p.method = method;
    return p;
}

// Decodes an image file with ImageMagick into RGB8 or RGB16 (Gray8 or Gray16 with gray).
bool readImage(const std::string& path, ZQImage& image, bool sixteenBits, bool gray);
// Writes any image as an RGB binary PPM of 16 bits (the colours' 16-bit scale) or 8 bits
// (rounded from it).
bool writePpm(const std::string& path, ZQImage& image, bool sixteenBits);

// PSNR in dB of the result against the stack's truth, by the generator's metrics.py (RGB,
// peak 255, 5 % border cropped); NaN when it cannot be measured.
double psnrAgainstTruth(const StackgenStack& stack, ZQImage& result);

// PSNR in dB against the truth of enfuse in focus-stack mode (exposure and saturation
// weights 0, contrast 1, hard mask, contrast window 9) on the stack's JPEG frames as they
// are, without alignment; NaN, with the reason in why, when enfuse is missing or fails.
double enfusePsnr(const StackgenStack& stack, std::string* why);

// A listener that aborts once it has been given the stated number of updates, so a test
// can stop an operation part way through its rows.
class StopAfter : public ZQProgress {
public:
    explicit StopAfter(int updates) : m_left(updates) {}
    bool UpdateProgress(double value, bool increment) override
    {
        if (m_left.fetch_sub(1) <= 0)
            Abort();
        return ZQProgress::UpdateProgress(value, increment);
    }

private:
    std::atomic<int> m_left;
};

} // namespace gallerytest
