// The reference-image overlay: its control states, combo and settings as the overlay
// settings panel sees them, the picture picked from a file and its copy in the common
// folder, where the overlay lies for each position and its red band after a move, and on
// the X display the overlay drawn at 30 % over the camera's live picture, compared with the
// blend computed independently with numpy.
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "common/cguicreator.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "events/cupdateevent.h"
#include "io/cfile.h"
#include "widgets/cimageview.h"
#include "windowmanager/cwindowmanager.h"
#include "zqimagefile.h"

#include "support/cntcorefixture.h"
#include "support/jpegtools.h"
#include "support/liveviewwindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

using namespace qrtest;

namespace {

struct ComboLog
{
    std::vector<std::string> calls;
    CSlotHolder slots;

    void attach(CCntLiveView& c)
    {
        slots += c.signalClearCB().connect(std::function<void(CCntLiveView::ControlType)>(
            [this](CCntLiveView::ControlType id) { calls.push_back("clear " + std::to_string(int(id))); }));
        slots += c.signalAddCBItem().connect(std::function<void(CCntLiveView::ControlType, CString, int)>(
            [this](CCntLiveView::ControlType id, CString text, int value) {
                calls.push_back("add " + std::to_string(int(id)) + " " + text.data() + " " + std::to_string(value));
            }));
        slots += c.signalSetCurrentCBItem().connect(std::function<void(CCntLiveView::ControlType, int)>(
            [this](CCntLiveView::ControlType id, int value) {
                calls.push_back("current " + std::to_string(int(id)) + " " + std::to_string(value));
            }));
        slots += c.signalControlStateChanged().connect(std::function<void()>([this] { calls.push_back("states"); }));
    }
};

using Calls = std::vector<std::string>;

std::vector<std::pair<int, std::string>> items(const CCntLiveView& c)
{
    std::vector<std::pair<int, std::string>> out;
    for (const CController::ComboboxItem& item : c.controlState(CCntLiveView::ctOverlayImageType).comboboxItems)
        out.emplace_back(item.id, item.text.data());
    return out;
}

CString copyPath()
{
    return cApp()->commonPath() + CString("/overlay_img.jpg");
}

bool exists(const CString& path)
{
    return CFile(path).exists();
}

} // namespace

TEST(LiveViewOverlay, ControlsComeFromTheSettingsAndThePanelGetsThemOnTheNextTick)
{
    struct Case
    {
        const char* name;
        bool stored;
        int type;
        const char* imageName;
        bool on;
        int current;
        std::vector<std::pair<int, std::string>> items;
    };
    const Case cases[] = {
        {"nothing stored", false, 0, "", false, 1, {{1, "Last"}, {2, "Select image..."}}},
        {"a picked image by name", true, 4, "reference", true, 4, {{1, "Last"}, {2, "Select image..."}, {4, "reference"}}},
        {"the last shot", true, 1, "old", true, 1, {{1, "Last"}, {2, "Select image..."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRuntime runtime;
        if (c.stored) {
            CSettings ini(false);
            ini.setValue("Settings/Interface/OverlayEnabled", ZQVariant(true));
            ini.setValue("Settings/Interface/OverlayPosition", ZQVariant(0.5f));
            ini.setValue("Settings/Interface/OverlayTransparency", ZQVariant(0.6f));
            ini.setValue("Settings/Interface/OverlayImageType", ZQVariant(c.type));
            ini.setValue("Settings/Interface/OverlayImageName", ZQVariant(CString(c.imageName)));
        }
        const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
        ASSERT_TRUE(root);
        const std::shared_ptr<CCntLiveView> lv = root->liveView();
        ASSERT_TRUE(lv);
        EXPECT_EQ(lv->controlState(CCntLiveView::ctOverlayEnabled).pushed, c.on);
        EXPECT_TRUE(lv->controlState(CCntLiveView::ctOverlayEnabled).enabled);
        for (const int id : {1, 2, 3}) {
            EXPECT_EQ(lv->controlState(id).enabled, c.on) << id;
            EXPECT_TRUE(lv->controlState(id).visible) << id;
        }
        EXPECT_FLOAT_EQ(lv->controlState(CCntLiveView::ctOverlayPosition).value.toFloat(), c.stored ? 0.5f : -1.0f);
        EXPECT_FLOAT_EQ(lv->controlState(CCntLiveView::ctOverlayTransparency).value.toFloat(), c.stored ? 0.6f : 0.3f);
        EXPECT_EQ(lv->controlState(CCntLiveView::ctOverlayImageType).currentItemId, c.current);
        EXPECT_EQ(items(*lv), c.items);

        ComboLog log;
        log.attach(*lv);
        lv->updateUi();
        EXPECT_TRUE(log.calls.empty()) << "queued for the next tick";
        root->onUpdate(10.f);
        Calls expected{"clear 2"};
        for (const auto& item : c.items)
            expected.push_back("add 2 " + item.second + " " + std::to_string(item.first));
        expected.push_back("current 2 " + std::to_string(c.current));
        expected.push_back("states");
        EXPECT_EQ(log.calls, expected);
    }
}

TEST(LiveViewOverlay, SettersStoreTheirValueAndTheImageSourceChangesAsChosen)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntLiveView> lv = root->liveView();
    ComboLog log;
    log.attach(*lv);

    lv->setEnableOverlays(true);
    lv->setOverlayPosition(-0.25f);
    lv->setOverlayTransparent(0.45f);
    EXPECT_EQ(log.calls, (Calls{"states", "states", "states"})) << "emitted at once";
    EXPECT_TRUE(lv->controlState(CCntLiveView::ctOverlayImageType).enabled);
    {
        CSettings ini(false);
        EXPECT_TRUE(ini.value("Settings/Interface/OverlayEnabled", ZQVariant(false)).toBool());
        EXPECT_FLOAT_EQ(ini.value("Settings/Interface/OverlayPosition", ZQVariant(0.f)).toFloat(), -0.25f);
        EXPECT_FLOAT_EQ(ini.value("Settings/Interface/OverlayTransparency", ZQVariant(0.f)).toFloat(), 0.45f);
    }

    // Neither a picked image nor an unknown source changes anything but the combo.
    const struct
    {
        unsigned int type;
        Calls calls;
    } resends[] = {
        {0, {"clear 2", "add 2 Last 1", "add 2 Select image... 2", "current 2 1"}},
        {3, {"clear 2", "add 2 Last 1", "add 2 Select image... 2", "current 2 1"}},
        {4, {"current 2 4", "clear 2", "add 2 Last 1", "add 2 Select image... 2", "current 2 4"}},
    };
    for (const auto& r : resends) {
        log.calls.clear();
        lv->setOverlayImageType(CCntLiveView::OverlayImageType(r.type));
        EXPECT_EQ(log.calls, r.calls) << r.type;
    }
    EXPECT_EQ(CCntLiveView::uint32ToOverlayImageType(1), CCntLiveView::oitLast);
    EXPECT_EQ(CCntLiveView::uint32ToOverlayImageType(2), CCntLiveView::oitSelectImage);
    EXPECT_EQ(CCntLiveView::uint32ToOverlayImageType(4), CCntLiveView::oitNone);
    EXPECT_EQ(CCntLiveView::uint32ToOverlayImageType(7), CCntLiveView::oitNone);

    // No window yet, so no browser: asking to pick changes nothing.
    log.calls.clear();
    lv->setOverlayImageType(CCntLiveView::oitSelectImage);
    EXPECT_TRUE(log.calls.empty());
}

TEST(LiveViewOverlay, AnImageFileBecomesTheNamedPictureWithItsCopyAndLastDropsBoth)
{
    if (!JpegTools::available())
        GTEST_SKIP() << "cjpeg/djpeg are not installed";
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntLiveView> lv = root->liveView();
    const TempDir files;
    JpegTools tools;
    const std::string picture = files.write("garden.jpg", [&] {
        const std::vector<uint8_t> bytes = tools.makeJpeg(64, 48, 90);
        return std::string(bytes.begin(), bytes.end());
    }());
    const std::string notAPicture = files.write("notes.jpg", "these are not the bytes of a picture");

    // A file that cannot be opened or decoded changes nothing.
    for (const std::string& path : {files.path() + "/missing.jpg", notAPicture}) {
        EXPECT_FALSE(lv->setOverlayImageFile(CString(path.c_str()))) << path;
        root->onUpdate(10.f);
        EXPECT_EQ(lv->controlState(CCntLiveView::ctOverlayImageType).currentItemId, 1) << path;
        EXPECT_FALSE(exists(copyPath()));
    }

    ComboLog log;
    log.attach(*lv);
    ASSERT_TRUE(lv->setOverlayImageFile(CString(picture.c_str())));
    // The file's picture is chosen at once; it is applied on the next tick, and no picker opens.
    EXPECT_EQ(lv->controlState(CCntLiveView::ctOverlayImageType).currentItemId, 4);
    root->onUpdate(10.f);
    EXPECT_EQ(items(*lv), (std::vector<std::pair<int, std::string>>{{1, "Last"}, {2, "Select image..."}, {4, "garden.jpg"}}));
    EXPECT_EQ(lv->controlState(CCntLiveView::ctOverlayImageType).currentItemId, 4);
    ASSERT_GE(log.calls.size(), 4u);
    EXPECT_EQ(Calls(log.calls.end() - 5, log.calls.end()),
              (Calls{"clear 2", "add 2 Last 1", "add 2 Select image... 2", "add 2 garden.jpg 4", "current 2 4"}));
    {
        CSettings ini(false);
        EXPECT_EQ(ini.value("Settings/Interface/OverlayImageType", ZQVariant(0)).toInt32(), 4);
        EXPECT_EQ(ini.value("Settings/Interface/OverlayImageName", ZQVariant(CString())).toString(), CString("garden.jpg"));
    }
    // The copy in the common folder is the picture, as a JPEG.
    ASSERT_TRUE(exists(copyPath()));
    ZQImageFile copy;
    CFile copyFile(copyPath());
    ASSERT_TRUE(copyFile.open(CIODevice::ReadOnly));
    EXPECT_EQ(ZQImageFile::fileFormatFromData(copyFile), ZQImageFile::ffJpeg);
    ASSERT_EQ(copy.load(copyFile, CImageLoader::lfNone, nullptr), 0);
    EXPECT_EQ(copy.width(), 64);
    EXPECT_EQ(copy.height(), 48);
    EXPECT_TRUE(QDir(QString(cApp()->commonPath().data())).entryList({"overlay_img.jpg.*"}, QDir::Files).isEmpty())
        << "no temporary file is left beside the copy";

    // Back to the last shot: the picked item and the copy go, and the stored source is the
    // last shot again, so a restart names no picture that is gone.
    log.calls.clear();
    lv->setOverlayImageType(CCntLiveView::oitLast);
    EXPECT_EQ(log.calls, (Calls{"clear 2", "add 2 Last 1", "add 2 Select image... 2", "current 2 1"}));
    EXPECT_FALSE(exists(copyPath()));
    EXPECT_EQ(CSettings(false).value("Settings/Interface/OverlayImageType", ZQVariant(0)).toInt32(), 1);
    const std::shared_ptr<CControllersRemote> again = runtime.createRootSet();
    ASSERT_TRUE(again);
    EXPECT_EQ(items(*again->liveView()), (std::vector<std::pair<int, std::string>>{{1, "Last"}, {2, "Select image..."}}));
}

TEST(LiveViewOverlay, ThePositionSlidesTheOverlaySidewaysAndAMoveTintsItForHalfASecond)
{
    CoreRuntime runtime;
    const std::shared_ptr<CControllersRemote> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntLiveView> lv = root->liveView();
    const std::shared_ptr<CCntLiveViewWidget> w = liveViewWidgetFromDescription();
    ASSERT_TRUE(w);
    w->setGeometry(CGuiRect(0, 0, 800, 600, 1.0f));
    w->setController(lv);
    lv->setWidget(w);
    ASSERT_TRUE(w->imageView());
    EXPECT_FALSE(w->overlayView()) << "made only when switched on";
    lv->setEnableOverlays(true);
    std::shared_ptr<CImageView> overlay = w->overlayView();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->isInputTransparent());
    EXPECT_FLOAT_EQ(overlay->colorToDrawImage().a, 0.3f);

    const struct
    {
        float position;
        bool visible;
        int left;
    } cases[] = {{-1.0f, true, 0}, {1.0f, true, 0}, {-0.25f, true, 600}, {0.25f, true, -600}, {0.0f, false, 0}};
    for (const auto& c : cases) {
        lv->setOverlayPosition(c.position);
        EXPECT_EQ(overlay->isVisible(), c.visible) << c.position;
        if (c.visible) {
            EXPECT_EQ(overlay->geometry().left(), c.left) << c.position;
            EXPECT_EQ(overlay->geometry().width(), 800) << c.position;
            EXPECT_EQ(overlay->geometry().height(), 600) << c.position;
        }
    }
    const auto red = [&] { return overlay->clearColor().r == 1.0f && overlay->clearColor().a > 0.5f; };
    const auto tick = [&](float ms) {
        CUpdateEvent update(ms);
        w->event(&update);
    };
    lv->setOverlayPosition(-0.5f);
    EXPECT_TRUE(red());
    tick(300.f);
    lv->setOverlayPosition(-0.6f);
    tick(300.f);
    EXPECT_TRUE(red()) << "a second move restarts the half second";
    tick(250.f);
    EXPECT_FALSE(red());

    lv->setOverlayTransparent(1.0f);
    EXPECT_FLOAT_EQ(overlay->colorToDrawImage().a, 1.0f);
    // Off and on again: a new view, without the tint.
    lv->setOverlayPosition(-0.5f);
    const std::weak_ptr<CImageView> first = overlay;
    overlay.reset();
    lv->setEnableOverlays(false);
    EXPECT_TRUE(first.expired()) << "switched off, the view is gone";
    EXPECT_FALSE(w->overlayView());
    lv->setEnableOverlays(true);
    ASSERT_TRUE(w->overlayView());
    EXPECT_EQ(w->overlayView()->clearColor().a, 0.0f);
    EXPECT_EQ(w->imageView()->children().numChildren(), 2u) << "the scroll area and one overlay";
}

// ---------------------------------------------------------------------------------------
// On the X display

namespace {

class OverlayWindow : public LiveViewWindow
{
};

constexpr const char* kNumpyBlend = R"(
import sys
import numpy as np

def ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:w * h * 3], dtype=np.uint8).reshape(h, w, 3).astype(np.float64)

under, overlay, shown = (ppm(p) for p in sys.argv[1:4])
alpha = float(sys.argv[4])
expected = under * (1.0 - alpha) + overlay * alpha
diff = np.abs(expected - shown).max(axis=2)
y, x = np.unravel_index(np.argmax(diff), diff.shape)
print(int(diff.max()), int(np.percentile(diff, 99)), x, y, expected[y, x], shown[y, x], under[y, x], overlay[y, x], file=sys.stderr)
print(int(diff.max()))
)";

} // namespace

TEST(LiveViewOverlayRun, InAChildProcess)
{
    expectChildRunPasses("OverlayWindow.*", {});
}

TEST_F(OverlayWindow, AtThirtyPercentTheOverlayIsTheBlendOfItsPictureOverTheLivePicture)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy"}) != 0)
        GTEST_SKIP() << "numpy is not installed";
    connect();
    if (HasFatalFailure())
        return;
    QImage under;
    ASSERT_TRUE(turnUntil([&] {
        under = grab();
        return showsLivePicture(under, 10);
    })) << "the live picture is not shown";
    save(under, "overlay_off.png");

    // A picture the window's size, so that it is fitted at 1:1 and every pixel is compared.
    // Fitted, the image view keeps a fraction of a pixel round its picture: smooth
    // gradients make that sub-pixel sampling no matter.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(kWindow, kWindow, QImage::Format_RGB32);
    for (int y = 0; y < kWindow; ++y)
        for (int x = 0; x < kWindow; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / (kWindow - 1), y * 255 / (kWindow - 1), 255 - (x + y) * 255 / (2 * kWindow - 2)));
    const QString png = folder.filePath("reference.png");
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(liveView->setOverlayImageFile(CString(png.toUtf8().constData())));
    liveView->setEnableOverlays(true);
    ASSERT_TRUE(turnUntil([&] { return widget->overlayImage().isCreated(); }));
    liveView->setOverlayTransparent(0.3f);
    liveView->setOverlayPosition(-1.0f);
    // The band of a move goes after half a second.
    ASSERT_TRUE(turnUntil([&] { return widget->overlayView() && widget->overlayView()->clearColor().a == 0.0f; }));

    QImage shown;
    std::string lastReport;
    const auto blendError = [&]() -> int {
        const QString underPath = folder.filePath("under.ppm"), overPath = folder.filePath("overlay.ppm"),
                      shownPath = folder.filePath("shown.ppm");
        if (!under.convertToFormat(QImage::Format_RGB888).save(underPath, "PPM")
            || !picture.convertToFormat(QImage::Format_RGB888).save(overPath, "PPM")
            || !shown.convertToFormat(QImage::Format_RGB888).save(shownPath, "PPM"))
            return 255;
        QProcess python;
        python.start("/usr/bin/python3", {"-c", kNumpyBlend, underPath, overPath, shownPath, "0.3"});
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            return 255;
        lastReport = python.readAllStandardError().trimmed().toStdString();
        return python.readAllStandardOutput().trimmed().toInt();
    };
    int error = 255;
    ASSERT_TRUE(turnUntil(
        [&] {
            shown = grab();
            error = blendError();
            save(shown, "overlay_30_percent.png");
            return error <= 2;
        },
        30000))
        << "largest difference from numpy's blend: " << error << " (" << lastReport << ")";
    save(shown, "overlay_30_percent.png");

    // Slid to cover the right quarter: the left three quarters are the live picture alone.
    liveView->setOverlayPosition(-0.25f);
    ASSERT_TRUE(turnUntil([&] { return widget->overlayView()->clearColor().a == 0.0f; }));
    ASSERT_TRUE(turnUntil([&] {
        shown = grab();
        const QImage left = shown.copy(0, 0, kWindow * 3 / 4 - 1, kWindow);
        return largestDifferenceAt(left, under.copy(0, 0, kWindow * 3 / 4 - 1, kWindow), QPoint(0, 0)) <= 2
               && largestDifferenceAt(shown, under, QPoint(0, 0)) > 10;
    })) << "the overlay does not cover only the right quarter";
    save(shown, "overlay_right_quarter.png");
}
