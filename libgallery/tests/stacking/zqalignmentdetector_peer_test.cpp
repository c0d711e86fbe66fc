// The alignment search against a second, independent aligner on a stack with focus
// breathing: ImageMagick magnifies and shifts its logo picture by known amounts and
// blurs each frame differently (as focus steps do), hugin-tools' align_image_stack fits
// its own transforms to the same frames, and pano_trafo maps points through them. Both
// are measured against the known geometry.

#include "stacking/zqalignmentdetector.h"
#include "stacking/zqimagepyramid.h"

#include "support/magick.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

using gallerytest::run;
using gallerytest::Scratch;

struct Frame {
    float scale;  // magnification about the centre
    float dx, dy; // then a shift, in pixels
    float blur;   // sigma of the defocus stand-in
};

// Breathing as a focus stack shows it: every frame a little larger than the one before,
// each with a sub-pixel shift and its own blur.
const Frame kFrames[] = {
    {1.f, 0.f, 0.f, 0.6f},
    {1.0035f, 0.42f, -0.31f, 1.6f},
    {1.0068f, -0.27f, 0.45f, 2.4f},
    {1.0112f, 0.18f, 0.36f, 1.2f},
    {1.0157f, -0.48f, -0.22f, 0.9f},
};

// Frame k as a PNG for the peer and as raw 16-bit grey for us. ImageMagick's "scale-
// rotate-translate" puts the picture's point (cx, cy) at (cx + dx, cy + dy), magnified.
bool makeFrame(const Scratch& dir, int k, ZQImage& gray)
{
    const Frame& f = kFrames[k];
    char distort[200];
    std::snprintf(distort, sizeof distort, "-virtual-pixel edge -distort SRT '%g,%g %g 0 %g,%g'", kWidth / 2.0,
                  kHeight / 2.0, f.scale, kWidth / 2.0 + f.dx, kHeight / 2.0 + f.dy);
    const std::string png = dir.path("frame" + std::to_string(k) + ".png");
    return run("convert " + dir.path("picture.png") + " " + std::string(k == 0 ? "" : distort) + " -blur 0x" +
               std::to_string(f.blur) + " " + png) &&
           gallerytest::convertToImage(dir, png + " -colorspace gray", kWidth, kHeight, ZQIDF_Gray16, gray);
}

struct Point {
    double x, y;
};

// Points of the picture's inner part (a tenth off each edge), in reference pixels.
std::vector<Point> gridPoints()
{
    std::vector<Point> points;
    for (int y = kHeight / 10; y <= kHeight * 9 / 10; y += 48)
        for (int x = kWidth / 10; x <= kWidth * 9 / 10; x += 64)
            points.push_back({static_cast<double>(x), static_cast<double>(y)});
    return points;
}

// Where the known geometry puts reference point p in frame k. Pixel centres differ by
// half a pixel between ImageMagick and us, which moves a point by half a pixel times the
// scale change: a few thousandths of a pixel here.
Point truth(int k, const Point& p)
{
    const Frame& f = kFrames[k];
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    return {cx + f.dx + f.scale * (p.x - cx), cy + f.dy + f.scale * (p.y - cy)};
}

// The peer's mapping of the points into frame k: reference image to panorama, panorama
// back into image k. Empty when a tool fails.
std::vector<Point> peerMapping(const Scratch& dir, const std::string& project, int k, const std::vector<Point>& points)
{
    const std::string in = dir.path("points.txt"), out = dir.path("mapped.txt");
    {
        std::ofstream file(in);
        for (const Point& p : points)
            file << p.x << ' ' << p.y << '\n';
    }
    if (!run("(pano_trafo " + project + " 0 < " + in + " | pano_trafo -r " + project + " " + std::to_string(k) +
             " > " + out + ")"))
        return {};
    std::vector<Point> mapped;
    std::ifstream file(out);
    Point p{};
    while (file >> p.x >> p.y)
        mapped.push_back(p);
    return mapped.size() == points.size() ? mapped : std::vector<Point>();
}

} // namespace

// Each frame of the breathing stack is aligned to the first by our search (coarse to fine
// on pyramids, shift and magnification, as the engine searches a focus stack) and by
// align_image_stack with its field-of-view fit. Over the inner part of the picture ours
// lands within 0.35 pixel of the known geometry (0.12 to 0.29 measured) and never
// further than align_image_stack's fit, which here adds a spurious roll of about a tenth
// of a degree and lands 0.7 to 1.1 pixel off.
TEST(ZQAlignmentDetectorPeer, AgreesWithAlignImageStackOnBreathingStack)
{
    if (!run("command -v convert") || !run("command -v align_image_stack") || !run("command -v pano_trafo"))
        GTEST_SKIP() << "ImageMagick or hugin-tools (align_image_stack, pano_trafo) is not installed";
    Scratch dir;
    const int count = static_cast<int>(std::size(kFrames));
    std::vector<ZQImage> frames(static_cast<size_t>(count));
    // ImageMagick's logo with its photographs and textures laid over the empty corners, so
    // that every part of the frame has detail to align on.
    ASSERT_TRUE(run("convert logo: \\( granite: -resize 200x200! \\) -geometry +0+0 -composite "
                    "\\( rose: -resize 210x140! \\) -geometry +430+0 -composite "
                    "\\( netscape: -resize 200x140! \\) -geometry +440+340 -composite "
                    "\\( granite: -rotate 90 -resize 180x160! \\) -geometry +0+320 -composite " +
                    dir.path("picture.png")));
    std::string pngs;
    for (int k = 0; k < count; ++k) {
        ASSERT_TRUE(makeFrame(dir, k, frames[static_cast<size_t>(k)])) << "frame " << k;
        pngs += " " + dir.path("frame" + std::to_string(k) + ".png");
    }
    const std::string project = dir.path("stack.pto");
    ASSERT_TRUE(run("align_image_stack -m --use-given-order -p " + project + pngs)) << "align_image_stack failed";

    ZQImagePyramid reference;
    ASSERT_TRUE(reference.CreatePyramid(&frames[0], false, 2.f, 32, 0, itBilinear, nullptr, nullptr));
    const std::vector<Point> points = gridPoints();
    for (int k = 1; k < count; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        ZQImagePyramid moved;
        ASSERT_TRUE(moved.CreatePyramid(&frames[static_cast<size_t>(k)], false, 2.f, 0, reference.GetLayerCount(),
                                        itBilinear, nullptr, nullptr));
        ZQAlignmentDetector detector;
        ZQAlignmentParams found;
        ASSERT_TRUE(detector.Align(&moved, &reference, 2.f, 2.f, 0.f, 3.f, 1.f, 3, 10000, ZQRectT<int>(), &found,
                                   false, nullptr, nullptr));
        const ZQAlignment ours(found);
        const std::vector<Point> peer = peerMapping(dir, project, k, points);
        ASSERT_EQ(peer.size(), points.size()) << "pano_trafo failed";

        double oursWorst = 0.0, peerWorst = 0.0;
        for (size_t i = 0; i < points.size(); ++i) {
            const Point& p = points[i];
            const Point t = truth(k, p);
            const Point o{ours.MapX(static_cast<float>(p.x), static_cast<float>(p.y)),
                          ours.MapY(static_cast<float>(p.x), static_cast<float>(p.y))};
            oursWorst = std::max(oursWorst, std::hypot(o.x - t.x, o.y - t.y));
            peerWorst = std::max(peerWorst, std::hypot(peer[i].x - t.x, peer[i].y - t.y));
        }
        RecordProperty("frame" + std::to_string(k), "ours " + std::to_string(oursWorst) + " px, align_image_stack " +
                                                         std::to_string(peerWorst) + " px");
        EXPECT_LE(oursWorst, 0.35) << "found shift " << found.targetX - found.centerX << ", "
                                   << found.targetY - found.centerY << " scale " << found.scaleX;
        EXPECT_LE(oursWorst, peerWorst + 0.05);
        // A peer that failed to fit would be far off; its fits here are within a pixel.
        EXPECT_LE(peerWorst, 1.5);
    }
}
