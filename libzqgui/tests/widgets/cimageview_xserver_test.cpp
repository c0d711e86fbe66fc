// The image view in a real window under the X server, showing a real camera live-view frame
// (the JPEG of a recorded Canon viewfinder answer) decoded by the project's JPEG layer: a
// click by xdotool zooms it to 1:1, and the window's pixels are compared with djpeg's
// decoding of the same bytes (size, orientation, colours); then two wheel notches zoom about
// the pointer.
#include "core/cbytearray.h"
#include "support/hostsupport.h"
#include "support/shotfolder.h"
#include "widgets/cimageview.h"
#include "zqimagefile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <string>
#include "qrtestpaths.h"

namespace {

// The JPEG record of the recorded viewfinder answer: a 32-bit length (header included) and
// type 1, then the JPEG bytes. Empty when the recordings are absent or not as described.
QByteArray liveViewJpeg(std::string* why)
{
    QFile file(QString::fromStdString(testpaths::sharedDir()) + "/ptp-captures/canon-eos-viewfinder-data.bin");
    if (!file.open(QIODevice::ReadOnly)) {
        *why = "the shared PTP recordings are not there (" + file.fileName().toStdString() + ")";
        return {};
    }
    const QByteArray answer = file.readAll();
    const auto u32 = [&answer](int at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | uint8_t(answer[at + i]);
        return v;
    };
    if (answer.size() < 12 || u32(4) != 1 || u32(0) < 12 || u32(0) > uint32_t(answer.size())) {
        *why = "the viewfinder recording does not start with a JPEG record";
        return {};
    }
    return answer.mid(8, int(u32(0)) - 8);
}

// A binary PPM (P6, maxval 255) as width, height and RGB bytes; false when it is not one.
bool parsePpm(const QByteArray& ppm, int* width, int* height, QByteArray* rgb)
{
    int fields[3] = {};
    int at = 2;
    if (!ppm.startsWith("P6"))
        return false;
    for (int& field : fields) {
        while (at < ppm.size() && std::isspace(uint8_t(ppm[at])))
            ++at;
        int value = 0;
        int digits = 0;
        while (at < ppm.size() && std::isdigit(uint8_t(ppm[at]))) {
            value = value * 10 + (ppm[at++] - '0');
            ++digits;
        }
        if (!digits)
            return false;
        field = value;
    }
    ++at; // the one whitespace byte before the pixels
    *width = fields[0];
    *height = fields[1];
    if (fields[2] != 255 || ppm.size() - at != qint64(*width) * *height * 3)
        return false;
    *rgb = ppm.mid(at);
    return true;
}

// Runs in a process of its own, as the other X input tests do.
class ImageViewXInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!isChildRun())
            GTEST_SKIP() << "runs in the child process of ImageViewXServer";
        std::string why;
        if (!ensureHostApplication(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(holdDisplay(&why)) << why;
        jpeg = liveViewJpeg(&why);
        if (jpeg.isEmpty())
            GTEST_SKIP() << why;
        ZQImageFile decoded;
        CByteArray bytes(reinterpret_cast<const uint8_t*>(jpeg.constData()), size_t(jpeg.size()));
        ASSERT_EQ(decoded.load(bytes, ZQImageFile::ffJpeg, CImageLoader::lfNone, nullptr), 0);
        frame = CPixelBuffer(decoded);
        ASSERT_FALSE(frame.isEmpty());

        // The window is the frame's size, so the fitted frame is at scale 1 already.
        host = std::make_unique<TestHost>();
        host->resize(frame.width(), frame.height());
        host->move(40, 40);
        ASSERT_TRUE(host->setRenderType(rtOpenGL2));
        wm = std::make_shared<CWindowManager>();
        wm->setDisplayWindow(host->displayWindow());
        desktop = wm->createDesktop();
        view = std::make_shared<CImageView>();
        view->init();
        view->setClearColor(CColorf(1, 0, 1, 1));
        view->setGeometry(CGuiRect(0, 0, frame.width(), frame.height(), 1.0f));
        desktop->addWidget(view);
        view->setImage(frame);
        host->setWindowManager(wm);
        host->show();
        ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    }

    void TearDown() override
    {
        if (host)
            host->stop();
        host.reset();
    }

    QImage grab() const
    {
        return host->grab();
    }

    // Ticks the host until the window's pixels satisfy `test`; false on time-out.
    bool waitForPixels(const std::function<bool(const QImage&)>& test, QImage* shot)
    {
        return waitUntil([&] {
            host->onUpdate();
            *shot = grab();
            return test(*shot);
        });
    }

    QByteArray jpeg;
    CPixelBuffer frame;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CDesktop> desktop;
    std::shared_ptr<CImageView> view;
};

// How the window's pixels differ from a reference picture of the same size: the mean
// absolute difference per channel and the largest one.
struct Difference
{
    double mean = 1e9;
    int largest = 255;
};

Difference compare(const QImage& shot, const QByteArray& rgb, int width, int height, bool flipped = false)
{
    if (shot.width() != width || shot.height() != height)
        return {};
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < height; ++y) {
        const auto* want = reinterpret_cast<const uint8_t*>(rgb.constData()) + size_t(flipped ? height - 1 - y : y) * width * 3;
        const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb got = row[x];
            const int d[3] = {std::abs(qRed(got) - want[3 * x]), std::abs(qGreen(got) - want[3 * x + 1]),
                              std::abs(qBlue(got) - want[3 * x + 2])};
            for (int c : d) {
                sum += c;
                largest = std::max(largest, c);
            }
        }
    }
    return {sum / (double(width) * height * 3), largest};
}

} // namespace

TEST(ImageViewXServer, RealFrameAtOneToOneAndWheelZoom)
{
    std::string why;
    if (liveViewJpeg(&why).isEmpty())
        GTEST_SKIP() << why;
    expectChildRunPasses("ImageViewXInput.*", {});
}

TEST_F(ImageViewXInput, RealFrameAtOneToOneAndWheelZoom)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("frame.jpg");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(jpeg) == jpeg.size());
    }
    QByteArray ppm;
    if (runTool("djpeg", {"-pnm", path}, &ppm) != 0)
        GTEST_SKIP() << "djpeg is not installed or failed";
    int width = 0, height = 0;
    QByteArray reference;
    ASSERT_TRUE(parsePpm(ppm, &width, &height, &reference));
    EXPECT_EQ(frame.width(), width);
    EXPECT_EQ(frame.height(), height);
    EXPECT_EQ(width, 1056) << "a Canon live-view frame";
    EXPECT_EQ(height, 704);

    // Fitted, the frame fills the window at scale 1 (less the layout's half pixel).
    EXPECT_TRUE(view->isFitToWindow());
    EXPECT_FLOAT_EQ(view->scale(), 1.0f);

    // A click toggles to 1:1 about the pointer: the frame lies exactly on the window's pixels.
    const auto xdo = [](const QStringList& args) { return runTool("xdotool", args); };
    const auto moveTo = [this, &xdo](int x, int y) {
        const QPoint g = host->mapToGlobal(QPoint(x, y));
        return xdo({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
    };
    ASSERT_EQ(moveTo(528, 352), 0);
    ASSERT_EQ(xdo({"click", "1"}), 0);
    ASSERT_TRUE(waitUntil([this] { return !view->isFitToWindow(); })) << "the click did not reach the view";
    EXPECT_FLOAT_EQ(view->scale(), 1.0f);
    EXPECT_FLOAT_EQ(view->startPoint().x_sc(), 0.0f);
    EXPECT_FLOAT_EQ(view->startPoint().y_sc(), 0.0f);
    QImage shot;
    Difference at1;
    const bool same = waitForPixels(
        [&](const QImage& image) {
            at1 = compare(image, reference, width, height);
            return at1.mean < 0.5 && at1.largest <= 6;
        },
        &shot);
    EXPECT_TRUE(same) << "mean difference " << at1.mean << ", largest " << at1.largest;
    // Upside down it would differ a lot: the comparison sees the orientation.
    EXPECT_GT(compare(shot, reference, width, height, true).mean, 10.0);
    saveShot(shot, "imageview.png");

    // Two notches up at (500, 300): 1.1, with image point (500, 300) kept under the pointer.
    ASSERT_EQ(moveTo(500, 300), 0);
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_EQ(xdo({"click", "4"}), 0);
    ASSERT_TRUE(waitUntil([this] { return std::fabs(view->scale() - 1.1f) < 1e-4f; })) << view->scale();
    EXPECT_NEAR(view->startPoint().x_sc(), 500.0f * 1.1f - 500.0f, 0.01f);
    EXPECT_NEAR(view->startPoint().y_sc(), 300.0f * 1.1f - 300.0f, 0.01f);
    // The pixel under the pointer is still the frame's pixel there (zoomed, so compared with
    // the nearest of its neighbours).
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.constData());
    const auto underPointer = [&](const QImage& image) {
        const QRgb got = image.pixel(500, 300);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* want = ref + (size_t(300 + dy) * width + size_t(500 + dx)) * 3;
                if (std::abs(qRed(got) - want[0]) <= 12 && std::abs(qGreen(got) - want[1]) <= 12
                    && std::abs(qBlue(got) - want[2]) <= 12)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(waitForPixels(
        [&](const QImage& image) { return underPointer(image) && compare(image, reference, width, height).mean > 1.0; },
        &shot))
        << "the zoomed frame does not keep the pointer's pixel";
    saveShot(shot, "imageview_zoomed.png");
}
