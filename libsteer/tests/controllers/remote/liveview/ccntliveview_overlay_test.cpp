// The reference-image overlay: its control states, combo and settings as the overlay
// settings panel sees them, the picture picked from a file and its copy in the common
// folder, where the overlay lies for each position and its red band after a move, and on
// the X display the overlay drawn at 30 % over the camera's live picture, compared with the
// blend computed independently with numpy, and the picker in the window's photo browser:
// closed without a pick it gives the browser back; a photo picked in its grid with the X
// server's own clicks (xdotool) becomes the overlay (the window against numpy's blend of
// the photo as djpeg decodes it), its name and source stay in the settings file as Python's
// configparser reads it, and its copy is the photo.
#include "cbrowsermain.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cpbm_groupofitems.h"
#include "view/cpbv_modelrendererabstract.h"
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/ccntliveviewwidget.h"
#include "common/cguicreator.h"
#include "controllers/remote/liveview/cpbd_overlay.h"
#include "core/capplication.h"
#include "cphotobrowser.h"
#include "core/csettings.h"
#include "events/cupdateevent.h"
#include "io/cfile.h"
#include "widgets/cbutton.h"
#include "widgets/cimageview.h"
#include "windowmanager/cwindowmanager.h"
#include "zqimagefile.h"

#include "support/cntcorefixture.h"
#include "support/jpegtools.h"
#include "support/liveviewwindow.h"
#include "support/prefsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <optional>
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

// A smooth picture the window's size: fitted at 1:1, every pixel is compared, and the
// fraction of a pixel the image view keeps round a fitted picture makes no difference.
QImage windowSizedGradient(int side)
{
    QImage picture(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / (side - 1), y * 255 / (side - 1), 255 - (x + y) * 255 / (2 * side - 2)));
    return picture;
}

class OverlayWindow : public LiveViewWindow
{
protected:
    // The largest channel difference between `shown` and numpy's blend of `picture` at
    // `alpha` over `under` (255 when Python fails); `report` gets where it is.
    static int blendError(const QImage& under, const QImage& picture, const QImage& shown, double alpha,
                          std::string& report)
    {
        QTemporaryDir folder;
        const QString underPath = folder.filePath("under.ppm"), overPath = folder.filePath("overlay.ppm"),
                      shownPath = folder.filePath("shown.ppm");
        if (!folder.isValid() || !under.convertToFormat(QImage::Format_RGB888).save(underPath, "PPM")
            || !picture.convertToFormat(QImage::Format_RGB888).save(overPath, "PPM")
            || !shown.convertToFormat(QImage::Format_RGB888).save(shownPath, "PPM"))
            return 255;
        QProcess python;
        python.start("/usr/bin/python3", {"-c", kNumpyBlend, underPath, overPath, shownPath, QString::number(alpha)});
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            return 255;
        report = python.readAllStandardError().trimmed().toStdString();
        return python.readAllStandardOutput().trimmed().toInt();
    }

    // Waits until the window shows `picture` at `alpha` over `under` within 2, and saves
    // that window shot as `name`.
    void expectBlend(const QImage& under, const QImage& picture, double alpha, const char* name)
    {
        QImage shown;
        std::string report;
        int error = 255;
        const bool blended = turnUntil(
            [&] {
                shown = grab();
                error = blendError(under, picture, shown, alpha, report);
                return error <= 2;
            },
            30000);
        save(shown, name);
        EXPECT_TRUE(blended) << "largest difference from numpy's blend: " << error << " (" << report << ")";
    }

    // Connects the camera and waits until the window shows its live picture, which `under`
    // then holds.
    void connectAndGrabLive(QImage& under)
    {
        connect();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(turnUntil([&] {
            under = grab();
            return showsLivePicture(under, 10);
        })) << "the live picture is not shown";
    }

    // A real click of the X pointer at a point of the window.
    void xclick(const QPoint& at)
    {
        const QPoint g = global(at.x(), at.y());
        ASSERT_EQ(runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y()), "click", "1"}),
                  0);
    }

    // The middle of a widget of the browser, in the window.
    static QPoint middleOf(const CWidget& w)
    {
        CGuiRect rect(w.size());
        w.toScreen(rect);
        return QPoint(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
    }

    // The middle of the tile `itemId` of the group `groupId` where the browser's grid shows
    // it in the window, found through the grid's renderer; nothing while it is not shown.
    static std::optional<QPoint> tileMiddle(const CPB_View& grid, unsigned int groupId, unsigned int itemId)
    {
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = grid.modelRenderer();
        if (!renderer)
            return std::nullopt;
        QRect hits;
        for (int y = 0; y < grid.height(); y += 2)
            for (int x = 0; x < grid.width(); x += 2) {
                float top = -grid.startY();
                const CPointx<int> p(x, y);
                const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(p, top);
                CPointx<int> inTile;
                const std::shared_ptr<CPBM_GroupItem> tile =
                    group && group->groupId() == groupId ? renderer->calcObjectPosition(p, inTile, top, group) : nullptr;
                if (tile && tile->id == itemId)
                    hits |= QRect(x, y, 1, 1);
            }
        if (hits.isEmpty())
            return std::nullopt;
        CGuiRect rect(grid.size());
        grid.toScreen(rect);
        return QPoint(rect.left(), rect.top()) + hits.center();
    }

    // The id of the tile named `name` in a group of the grid's current level, once the
    // grid has laid the group out.
    static std::optional<unsigned int> tileNamed(const CPB_View& grid, unsigned int groupId, const char* name)
    {
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = grid.modelRenderer();
        const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
        const std::shared_ptr<CPBM_GroupOfItems> group = model ? model->groupById(groupId) : nullptr;
        if (!group || !renderer->existGroupInfo(groupId) || renderer->groupInfo(groupId).numItemsInRow == 0)
            return std::nullopt;
        for (const unsigned int id : group->itemIds())
            if (const std::shared_ptr<CPBM_GroupItem> item = group->itemById(id); item && item->name == CString(name))
                return id;
        return std::nullopt;
    }
};

} // namespace

TEST(LiveViewOverlayRun, InAChildProcess)
{
    expectChildRunPasses("OverlayWindow.*", {});
}

TEST_F(OverlayWindow, AtThirtyPercentTheOverlayIsTheBlendOfItsPictureOverTheLivePicture)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy"}) != 0)
        GTEST_SKIP() << "numpy is not installed";
    QImage under;
    ASSERT_NO_FATAL_FAILURE(connectAndGrabLive(under));
    save(under, "overlay_off.png");

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QImage picture = windowSizedGradient(kWindow);
    const QString png = folder.filePath("reference.png");
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(liveView->setOverlayImageFile(CString(png.toUtf8().constData())));
    liveView->setEnableOverlays(true);
    ASSERT_TRUE(turnUntil([&] { return widget->overlayImage().isCreated(); }));
    liveView->setOverlayTransparent(0.3f);
    liveView->setOverlayPosition(-1.0f);
    // The band of a move goes after half a second.
    ASSERT_TRUE(turnUntil([&] { return widget->overlayView() && widget->overlayView()->clearColor().a == 0.0f; }));

    expectBlend(under, picture, 0.3, "overlay_30_percent.png");
    if (HasFailure())
        return;

    // Slid to cover the right quarter: the left three quarters are the live picture alone.
    liveView->setOverlayPosition(-0.25f);
    ASSERT_TRUE(turnUntil([&] { return widget->overlayView()->clearColor().a == 0.0f; }));
    QImage shown;
    ASSERT_TRUE(turnUntil([&] {
        shown = grab();
        const QImage left = shown.copy(0, 0, kWindow * 3 / 4 - 1, kWindow);
        return largestDifferenceAt(left, under.copy(0, 0, kWindow * 3 / 4 - 1, kWindow), QPoint(0, 0)) <= 2
               && largestDifferenceAt(shown, under, QPoint(0, 0)) > 10;
    })) << "the overlay does not cover only the right quarter";
    save(shown, "overlay_right_quarter.png");
}

TEST_F(OverlayWindow, ThePickerTurnsTheBrowserIntoAChooserOfOnePictureAndClosingGivesItBack)
{
    const std::shared_ptr<CBrowserMain> browserMain = liveView->photoBrowser();
    ASSERT_TRUE(browserMain) << "the window has no photo browser";
    const std::shared_ptr<CPhotoBrowser> browser = browserMain->photoBrowser();
    ASSERT_TRUE(browser);
    const std::shared_ptr<CPhotoBrowserDelegate> earlier = browser->m_delegate;
    const std::shared_ptr<CCntMainWindow> window = root->mainWindow();
    ASSERT_TRUE(window);
    int fullScreen = 0, restored = 0;
    CSlot fullSlot = window->signal_switchToFullScreenForBrowser().connect(std::function<void()>([&] { ++fullScreen; }));
    CSlot restoreSlot = window->signal_restoreScreenAfterBrowser().connect(std::function<void()>([&] { ++restored; }));

    liveView->setOverlayImageType(CCntLiveView::oitSelectImage);
    const auto picker = std::dynamic_pointer_cast<CPBD_Overlay>(browser->m_delegate);
    ASSERT_TRUE(picker) << "the browser has not the picker's delegate";
    EXPECT_TRUE(browserMain->showed());
    EXPECT_EQ(fullScreen, 1);
    ASSERT_TRUE(browser->m_buttonMenu.lock());
    EXPECT_FALSE(browser->m_buttonMenu.lock()->isEnabled()) << "no menu while picking";
    EXPECT_FALSE(picker->enableSelectAllForGroup(nullptr, 0)) << "whole groups cannot be picked";
    EXPECT_FALSE(picker->canSelectItem(nullptr));
    // An item without a loader applies nothing.
    picker->onItemSelected(nullptr);
    QImage shot;
    ASSERT_TRUE(turnUntil([&] {
        shot = grab();
        return !showsLivePicture(shot, 10);
    })) << "the browser is not on the screen";
    save(shot, "overlay_picker.png");

    // Closed without a pick: the earlier delegate is back, the screen restored once, and
    // the image source is what it was.
    browser->closeClicked();
    EXPECT_EQ(browser->m_delegate, earlier);
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(liveView->controlState(CCntLiveView::ctOverlayImageType).currentItemId, int(CCntLiveView::oitLast));
    EXPECT_FALSE(widget->overlayImage().isCreated());
}

TEST_F(OverlayWindow, APhotoPickedInThePickersGridBecomesTheOverlayAndIsRemembered)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import numpy"}) != 0)
        GTEST_SKIP() << "numpy is not installed";
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    // The photo, in the pictures folder that the browser's disk source opens, and the
    // pixels djpeg decodes from it.
    const QImage gradient = windowSizedGradient(kWindow);
    const std::string photoPath = runtime->parent + "/garden.jpg";
    ASSERT_TRUE(gradient.save(QString::fromStdString(photoPath), "JPG", 95));
    JpegTools tools;
    const auto decoded = [&](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        QImage image;
        image.loadFromData(QByteArray::fromStdString([&] {
            const std::vector<uint8_t> ppm = tools.decode(bytes);
            return std::string(ppm.begin(), ppm.end());
        }()), "PPM");
        return image;
    };
    const QImage photo = decoded(photoPath);
    ASSERT_EQ(photo.size(), QSize(kWindow, kWindow));

    QImage under;
    ASSERT_NO_FATAL_FAILURE(connectAndGrabLive(under));
    liveView->setEnableOverlays(true);
    liveView->setOverlayTransparent(0.3f);
    liveView->setOverlayPosition(-1.0f);

    // The user asks to pick an image: the browser opens on its list of sources, the disk
    // first.
    const std::shared_ptr<CBrowserMain> browserMain = liveView->photoBrowser();
    ASSERT_TRUE(browserMain) << "the window has no photo browser";
    const std::shared_ptr<CPhotoBrowser> browser = browserMain->photoBrowser();
    ASSERT_TRUE(browser);
    liveView->setOverlayImageType(CCntLiveView::oitSelectImage);
    ASSERT_TRUE(std::dynamic_pointer_cast<CPBD_Overlay>(browser->m_delegate)) << "the picker is not installed";
    const auto grid = [&] { return browser->m_view.lock(); };
    std::optional<QPoint> at;
    ASSERT_TRUE(turnUntil([&] {
        const std::shared_ptr<CPB_View> g = grid();
        return g && (at = tileMiddle(*g, 1, 1)).has_value();
    })) << "the list of sources is not shown";
    xclick(*at);
    std::optional<unsigned int> tile;
    ASSERT_TRUE(turnUntil([&] {
        const std::shared_ptr<CPB_View> g = grid();
        return g && (tile = tileNamed(*g, CPBM_DataSource::kPhotosGroup, "garden.jpg")).has_value();
    })) << "the pictures folder does not show the photo";
    save(grab(), "overlay_picker_folder.png");

    // In the grid, the select button enters the browser's selection mode; the photo
    // clicked there is the pick, and the browser closes.
    const std::shared_ptr<CWidget> select = browser->widgetByName(CString("StartSelect"));
    ASSERT_TRUE(select && select->isEnabled());
    xclick(middleOf(*select));
    ASSERT_TRUE(turnUntil([&] { return grid()->enabledSelectionMode(); })) << "the grid is not in selection mode";
    // A click that lands while the grid still lays itself out for the selection mode picks
    // nothing; the user clicks the photo again, as the test does (at most three times).
    const auto picked = [&] { return !browserMain->showed() && widget->overlayImage().isCreated(); };
    bool applied = false;
    for (int attempt = 0; attempt < 3 && !applied && browserMain->showed(); ++attempt) {
        ASSERT_TRUE(turnUntil([&] {
            const std::shared_ptr<CPB_View> g = grid();
            return g && (at = tileMiddle(*g, CPBM_DataSource::kPhotosGroup, *tile)).has_value();
        }));
        xclick(*at);
        applied = turnUntil(picked, 20000);
    }
    applied = applied || turnUntil(picked);
    ASSERT_TRUE(applied) << "the picked photo was not applied";
    EXPECT_FALSE(std::dynamic_pointer_cast<CPBD_Overlay>(browser->m_delegate)) << "the browser's delegate is not back";
    EXPECT_FALSE(grid()->enabledSelectionMode());

    // The window shows the photo over the live picture at 30 %.
    ASSERT_TRUE(turnUntil([&] { return widget->overlayView() && widget->overlayView()->clearColor().a == 0.0f; }));
    expectBlend(under, photo, 0.3, "overlay_picked.png");

    // The combo names it, the settings file keeps its source and name, and its copy in the
    // common folder is the photo.
    EXPECT_EQ(liveView->controlState(CCntLiveView::ctOverlayImageType).currentItemId, int(CCntLiveView::oitImageFile));
    EXPECT_EQ(items(*liveView), (std::vector<std::pair<int, std::string>>{{1, "Last"}, {2, "Select image..."}, {4, "garden.jpg"}}));
    const std::map<std::string, std::string> stored = iniAsPython(settingsFilePath());
    const auto value = [&](const std::string& key) {
        const auto found = stored.find(key);
        return found == stored.end() ? std::string("(missing)") : found->second;
    };
    EXPECT_EQ(value("Settings/Interface/OverlayImageType"), "int:4");
    EXPECT_EQ(value("Settings/Interface/OverlayImageName"), "text:garden.jpg");
    const QImage copy = decoded(copyPath().data());
    ASSERT_EQ(copy.size(), photo.size()) << "the copy is not the photo";
    // Encoded once more as JPEG: within the loss of a high-quality encoding.
    EXPECT_LE(largestDifferenceAt(copy, photo, QPoint(0, 0)), 12);
}
