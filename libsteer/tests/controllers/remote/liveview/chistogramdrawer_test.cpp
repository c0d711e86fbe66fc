// The histogram drawer: nothing drawn without a target; background, alpha and frame by the
// opacity; a burst of changes asks for one repaint; a target that shrank under the drawer
// is filled only as far as it reaches; and the graph of a real picture (made by ImageMagick)
// against the picture's histogram computed by numpy, as one grey luminance curve and as
// three colour curves.
#include "controllers/remote/liveview/chistogramdrawer.h"

#include "core/cbytearray.h"
#include "zqimage.h"

#include "support/prefsupport.h"
#include "support/shotfolder.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

ZQImageFile rgbaPicture(int width, int height)
{
    IMAGEPARAM param;
    param.width = width;
    param.height = height;
    param.channels = 4;
    param.bytesPerSample = 1;
    ZQImageFile image;
    image.create(param);
    return image;
}

std::shared_ptr<ZQHistogram> someHistogram()
{
    auto h = std::make_shared<ZQHistogram>();
    h->Allocate(256);
    for (int i = 0; i < 2000; ++i)
        h->AddPixel((i * 37) % 65536, (i * 101) % 65536, (i * 53) % 65536);
    return h;
}

const uint8_t* pixel(const ZQImageFile& image, int x, int y)
{
    return image.scanline(y) + size_t(x) * size_t(image.bytesPerPixel());
}

// A drawer with a counter of its repaint requests, drained as its owner's tick does.
struct Drawer
{
    Drawer() { slot = CSlot(drawer.signal_needRedraw().connect([this] { ++redraws; })); }
    int tick()
    {
        redraws = 0;
        drawer.onUpdate(10.0f);
        return redraws;
    }
    CHistogramDrawer drawer;
    int redraws = 0;
    CSlot slot;
};

} // namespace

TEST(HistogramDrawer, WithoutATargetNothingIsDrawnAndNoRepaintIsAsked)
{
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "an empty picture as target" : "no target");
        Drawer d;
        if (emptyFile)
            d.drawer.setTargetImage(ZQImageFile());
        d.drawer.setHistogram(someHistogram());
        d.drawer.setOpacity(50);
        d.drawer.toggleMonoMode();
        EXPECT_EQ(d.tick(), 0);
    }
}

TEST(HistogramDrawer, BackgroundAlphaAndFrameFollowTheOpacityAndTheHistogram)
{
    struct Case
    {
        int opacity;
        bool histogram;
        int grey, alpha;
        bool frame;
    };
    // Opacity is a transparency percentage: 100 leaves the background clear and unframed;
    // 90 gives a tenth of full alpha (25 in 8 bits) inside a black frame along the edges.
    const Case cases[] = {
        {100, false, 143, 0, false},
        {100, true, 243, 0, false},
        {90, false, 143, 25, true},
        {90, true, 243, 25, true},
        {0, false, 143, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity << (c.histogram ? " with" : " without")
                                        << " a histogram");
        Drawer d;
        const ZQImageFile picture = rgbaPicture(40, 30);
        d.drawer.setOpacity(c.opacity);
        if (c.histogram)
            d.drawer.setHistogram(someHistogram());
        d.drawer.setTargetImage(picture);
        // Well above the graph, inside the frame: the background.
        const uint8_t* inside = pixel(picture, 20, 3);
        EXPECT_EQ(inside[0], c.grey);
        EXPECT_EQ(inside[1], c.grey);
        EXPECT_EQ(inside[2], c.grey);
        EXPECT_EQ(inside[3], c.alpha);
        for (const auto& [x, y] : {std::pair{0, 0}, {0, 15}, {39, 29}, {20, 29}, {39, 5}}) {
            const uint8_t* p = pixel(picture, x, y);
            if (c.frame) {
                EXPECT_EQ(p[0], 0) << x << "," << y;
                EXPECT_EQ(p[3], 255) << x << "," << y;
            } else if (y < 20) {
                EXPECT_EQ(p[0], c.grey) << x << "," << y;
            }
        }
    }
}

TEST(HistogramDrawer, ABurstOfChangesAsksForOneRepaintAtTheNextTick)
{
    Drawer d;
    const ZQImageFile picture = rgbaPicture(64, 32);
    d.drawer.setTargetImage(picture);
    EXPECT_EQ(d.tick(), 1);
    d.drawer.setHistogram(someHistogram());
    d.drawer.setOpacity(80);
    d.drawer.setMonoMode(false);
    EXPECT_EQ(d.tick(), 1);
    EXPECT_EQ(d.tick(), 0);
    // A null histogram empties the graph: the background turns to grey 143.
    d.drawer.setHistogram(nullptr);
    EXPECT_EQ(d.tick(), 1);
    EXPECT_EQ(pixel(picture, 30, 10)[0], 143);
}

TEST(HistogramDrawer, ATargetThatShrankIsFilledOnlyAsFarAsItReaches)
{
    Drawer d;
    ZQImageFile picture = rgbaPicture(64, 48);
    d.drawer.setTargetImage(picture);
    // The owner makes its picture smaller behind the drawer's back; the drawer still draws
    // at the size it was given, and copies only what both pictures hold.
    ASSERT_TRUE(picture.zqImage()->Create(20, 10, ZQIDF_RGBA8, true));
    d.drawer.setHistogram(nullptr);
    EXPECT_EQ(pixel(picture, 19, 9)[0], 143);
    EXPECT_EQ(pixel(picture, 0, 0)[0], 143);
    EXPECT_EQ(d.tick(), 1);
}

namespace {

// The reference: the picture's histogram by numpy (256 bins of each channel and of the
// luminance, the mean of the three), spread over the graph's columns and smoothed as the
// graph is, scaled to the graph's height; printed per column as the height of the curve's
// top in pixels, for the luminance alone and for the highest of the three channels, and
// per channel.
const char* const kReference = R"(
import sys
import numpy as np
from PIL import Image
path, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
px = np.asarray(Image.open(path).convert('RGB')).reshape(-1, 3).astype(np.int64)
lum = (px.sum(axis=1) // 3)
counters = [np.bincount(px[:, k], minlength=256) for k in range(3)] + [np.bincount(lum, minlength=256)]
n = 256
cols = np.zeros((4, W))
for k in range(4):
    for i in range(n):
        x = i * W / n
        p = int(x)
        f = x - p
        cols[k, p] += (1 - f) * counters[k][i]
        if p + 1 < W:
            cols[k, p + 1] += f * counters[k][i]
for _ in range(4):
    for k in range(4):
        for c in range(1, W):
            cols[k, c] = (cols[k, c - 1] + cols[k, c]) / 2
        for c in range(W - 2, -1, -1):
            cols[k, c] = (cols[k, c + 1] + cols[k, c]) / 2
top = H - 2
average = sum(int(c.sum()) for c in counters) / W
def heights(ks):
    peak = max(cols[k].max() for k in ks)
    scale = max(top / peak, top / average * 0.5) * 0.5
    return [np.minimum(cols[k] * scale, top) for k in ks]
mono = heights([3])[0]
colour = heights([0, 1, 2])
print('mono', ' '.join('%.2f' % v for v in mono))
print('colour', ' '.join('%.2f' % v for v in np.max(colour, axis=0)))
for name, curve in zip(('red', 'green', 'blue'), colour):
    print(name, ' '.join('%.2f' % v for v in curve))
)";

std::map<std::string, std::vector<double>> parseCurves(const std::string& text)
{
    std::map<std::string, std::vector<double>> curves;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        curves[name] = std::vector<double>(std::istream_iterator<double>(fields), std::istream_iterator<double>());
    }
    return curves;
}

// The top of the ink in each column: the first row from the top that is clearly darker than
// the background (243); -1 for a column without ink.
std::vector<int> inkTops(const ZQImageFile& graph)
{
    std::vector<int> tops(size_t(graph.width()), -1);
    for (int x = 0; x < graph.width(); ++x)
        for (int y = 0; y < graph.height(); ++y) {
            const uint8_t* p = pixel(graph, x, y);
            if (std::min({p[0], p[1], p[2]}) < 243 - 40) {
                tops[size_t(x)] = y;
                break;
            }
        }
    return tops;
}

} // namespace

TEST(HistogramDrawer, TheGraphOfAPictureFollowsItsHistogramByNumpyInGreyAndInColour)
{
    TempDir dir;
    const std::string png = dir.file("plasma.png");
    // 320 x 240 pixels: the histogram counts every pixel (it samples only larger pictures).
    const qrtest::ProgramResult made =
        qrtest::runProgram({"convert", "-seed", "7", "-size", "320x240", "plasma:fractal", png});
    if (!made.ok)
        GTEST_SKIP() << "ImageMagick's convert did not run: " << made.output;
    constexpr int W = 300, H = 120;
    const qrtest::ProgramResult reference = qrtest::runProgram(
        {"/usr/bin/python3", "-c", kReference, png, std::to_string(W), std::to_string(H)});
    if (!reference.ok)
        GTEST_SKIP() << "Python with numpy and PIL did not run: " << reference.output;
    const auto curves = parseCurves(reference.output);
    ASSERT_EQ(curves.at("mono").size(), size_t(W));

    std::ifstream file(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ZQImageFile picture;
    ASSERT_EQ(picture.load(CByteArray(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                           ZQImageFile::ffUnknown, CImageLoader::lfNone, nullptr),
              0);

    for (const bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "grey luminance curve" : "three colour curves");
        Drawer d;
        const ZQImageFile graph = rgbaPicture(W, H);
        d.drawer.setMonoMode(mono);
        d.drawer.setHistogram(picture.createHistogram());
        d.drawer.setTargetImage(graph);
        saveShot(QImage(graph.scanline(0), W, H, graph.bytesPerLine(), QImage::Format_RGBA8888).copy(),
                 mono ? "histogramdrawer_mono.png" : "histogramdrawer_colour.png");
        const std::vector<double>& want = curves.at(mono ? "mono" : "colour");
        const std::vector<int> tops = inkTops(graph);
        // Each column's top lies within 3 rows of the reference's curve over the column and
        // its two neighbours on each side (the curve's line is 3 pixels wide, and the two
        // histograms may put a value into neighbouring bins).
        int wrong = 0;
        std::ostringstream where;
        for (int x = 2; x < W - 2; ++x) {
            double low = 1e9, high = -1e9;
            for (int k = x - 2; k <= x + 2; ++k) {
                low = std::min(low, H - 1 - want[size_t(k)]);
                high = std::max(high, H - 1 - want[size_t(k)]);
            }
            const int top = tops[size_t(x)];
            if (top < low - 3 || top > high + 3) {
                ++wrong;
                where << " " << x << ":" << top << " not in " << int(low) << ".." << int(high);
            }
        }
        EXPECT_EQ(wrong, 0) << where.str();
        // The curves' hue: grey alone, or the red curve red where it stands above the others.
        int coloured = 0, redTops = 0;
        for (int x = 2; x < W - 2; ++x) {
            const int top = tops[size_t(x)];
            if (top < 0)
                continue;
            const uint8_t* p = pixel(graph, x, top);
            coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 12;
            const double red = curves.at("red")[size_t(x)];
            if (red > curves.at("green")[size_t(x)] + 8 && red > curves.at("blue")[size_t(x)] + 8)
                redTops += p[0] > p[1] + 20 && p[0] > p[2] + 20 ? 1 : -1;
        }
        if (mono) {
            EXPECT_EQ(coloured, 0);
        } else {
            EXPECT_GT(coloured, W / 2);
            EXPECT_GT(redTops, 0);
        }
    }
}
