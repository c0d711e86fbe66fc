// The photo browser's own window over the real main window and core runtime: opened from
// the View menu by real clicks, it shows the folder photos are saved under (real JPEGs
// made by ImageMagick); a photo opened from the grid steps on and back with the Left and
// Right keys typed on the X keyboard (the window's pixels at 1:1 against djpeg); shown
// again, by its shortcut, it is the same window with the same one view and browser.
#include "qt/cphotobrowserwindow.h"

#include "qt/cmainwindow.h"
#include "ui_cmainwindow.h"

#include "cbrowsermain.h"
#include "cpb_imageview.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "operations/cpb_operations.h"
#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_ds_album.h"
#include "sources/cpb_ds_item.h"
#include "view/cpbv_modelrendererabstract.h"

#include "balloonlabel.h"
#include "host/czqrglview_linux.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "utilities/ctranslatorqt.h"
#include "zqwidgets.h"
#include "widgets/cimageview.h"
#include "widgets/clabel.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressdialog.h"

#include "support/apptest.h"
#include "support/cntcorefixture.h"
#include "support/hostsupport.h"
#include "support/panelbench.h"
#include "support/steerfixture.h"
#include "support/xinput.h"
#include "qrtestpaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <fstream>
#include <optional>

namespace {

constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1200;
// djpeg and the browser's decoder (both libjpeg-turbo) differ by a level or two, placement
// on the smooth picture by a few more; a wrong photo differs by tens of levels on average.
constexpr int kPixelTolerance = 24;
constexpr double kMeanTolerance = 6.0;

// A smooth plasma of its own for each seed. Each seed's photo is made once in the process
// and copied for the tests after: the plasma is drawn at a quarter of the size and enlarged,
// which smooths it as a blur of the full size would, at a fraction of the cost.
bool makePhoto(const std::string& path, int seed)
{
    static std::map<int, QByteArray> made;
    QByteArray& bytes = made[seed];
    QFile file(QString::fromStdString(path));
    if (!bytes.isEmpty())
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    if (runTool(QStringLiteral("convert"),
                {QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"),
                 QStringLiteral("%1x%2").arg(kPhotoWidth / 4).arg(kPhotoHeight / 4), QStringLiteral("plasma:fractal"),
                 QStringLiteral("-resize"), QStringLiteral("%1x%2!").arg(kPhotoWidth).arg(kPhotoHeight),
                 QStringLiteral("-quality"), QStringLiteral("92"), QString::fromStdString(path)})
            != 0
        || !file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return !bytes.isEmpty();
}

// The photo as djpeg decodes it: RGB rows.
std::vector<uint8_t> djpeg(const std::string& jpeg, const std::string& ppm)
{
    if (runTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), QStringLiteral("-outfile"), QString::fromStdString(ppm),
                                          QString::fromStdString(jpeg)})
        != 0)
        return {};
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (magic != "P6" || width != kPhotoWidth || height != kPhotoHeight || maxval != 255)
        return {};
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return in ? rgb : std::vector<uint8_t>();
}

class PhotoBrowserWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        for (const char* tool : {"convert", "djpeg", "xdotool"})
            if (runTool(QStringLiteral("which"), {QString::fromLatin1(tool)}) != 0)
                GTEST_SKIP() << tool << " is not installed";
        runtime = std::make_unique<qrtest::CoreRuntime>();
        CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(photos.path().c_str())));
        CSettings(false).setValue("Preferences/General/CheckForUpdates", ZQVariant(false));
        controllers = runtime->createRootSet();
        ASSERT_TRUE(controllers);
        window = new CMainWindow(nullptr);
        window->setControllers(controllers);
        window->updateInterface();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override
    {
        delete window.data();
        controllers.reset();
        runtime.reset();
    }

    CPhotoBrowserDlg* dialog() const { return window ? window->findChild<CPhotoBrowserDlg*>() : nullptr; }

    // Opens the browser on the photo folder, waits until it lists the `count` files whose
    // names start with `prefix`, and hands them to the merge operation (not started yet).
    void prepareMerge(const char* prefix, size_t count, CPhotoBrowserDlg*& dlg,
                      std::vector<std::shared_ptr<CPB_OperationBase>>& merges)
    {
        dlg = CPhotoBrowserDlg::showFor(window);
        ASSERT_TRUE(waitUntil([&] { return dlg->isVisible() && browser(); }, 60000));
        const std::shared_ptr<CPB_DS_Album> album = browser()->source(0)->rootAlbum();
        std::vector<std::shared_ptr<CPB_DS_Item>> items;
        ASSERT_TRUE(waitUntil([&] {
            album->updateAllFiles();
            items.clear();
            std::lock_guard<CMutex> guard(album->filesMutex());
            for (const uint32_t id : album->fileIds())
                if (const std::shared_ptr<CPB_DS_Item> item = album->fileById(id); item && item->name().startsWith(CString(prefix)))
                    items.push_back(item);
            return items.size() == count;
        }, 60000)) << "the folder's frames";
        merges = browser()->m_operations->operationsWithType(CPB_OperationBase::kStackingGroup);
        ASSERT_EQ(merges.size(), 1u);
        auto clipboard = std::make_shared<CPB_Clipboard>();
        clipboard->setItems(items);
        merges.front()->setData(clipboard);
    }
    std::shared_ptr<CPhotoBrowser> browser() const
    {
        CPhotoBrowserDlg* d = dialog();
        const std::shared_ptr<CBrowserMain> main = d && d->view() ? d->view()->browser() : nullptr;
        return main ? main->photoBrowser() : nullptr;
    }
    std::shared_ptr<CPB_ImageView> photoView() const
    {
        const std::shared_ptr<CPhotoBrowser> b = browser();
        return b ? b->m_photoView.lock() : nullptr;
    }

    // A real click on the tile of the grid's current level with that group and item id.
    bool clickTile(unsigned int groupId, unsigned int itemId)
    {
        const std::shared_ptr<CPhotoBrowser> b = browser();
        const std::shared_ptr<CPB_View> view = b ? b->m_view.lock() : nullptr;
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        if (!renderer)
            return false;
        for (int y = 0; y < view->height(); y += 4)
            for (int x = 0; x < view->width(); x += 4) {
                float top = -view->startY();
                const CPointx<int> point(x, y);
                const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(point, top);
                if (!group || group->groupId() != groupId)
                    continue;
                CPointx<int> inTile;
                const std::shared_ptr<CPBM_GroupItem> tile = renderer->calcObjectPosition(point, inTile, top, group);
                if (!tile || tile->id != itemId)
                    continue;
                CGuiRect rect(view->size());
                view->toScreen(rect);
                const CSizex<int> side = renderer->itemSize(groupId);
                QTest::mouseClick(dialog()->view(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(rect.left() + x + side.width() / 3, rect.top() + y + side.height() / 3));
                return true;
            }
        return false;
    }

    // The browser's view has its size once its surface reports it (the layout's width may
    // come before any height).
    bool viewSized() const
    {
        const std::shared_ptr<CPhotoBrowser> b = browser();
        const std::shared_ptr<CPB_View> view = b ? b->m_view.lock() : nullptr;
        return view && view->width() > 0 && view->height() > 0;
    }

    unsigned long tiles(unsigned int groupId) const
    {
        const std::shared_ptr<CPhotoBrowser> b = browser();
        const std::shared_ptr<CPB_View> view = b ? b->m_view.lock() : nullptr;
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
        const std::shared_ptr<CPBM_GroupOfItems> group = model ? model->groupById(groupId) : nullptr;
        return group && renderer->existGroupInfo(groupId) && renderer->groupInfo(groupId).numItemsInRow > 0
                   ? group->numItems()
                   : 0;
    }

    bool photoLoaded() const
    {
        const std::shared_ptr<CPB_ImageView> photo = photoView();
        const std::shared_ptr<CImageView> image = photo ? photo->imageView() : nullptr;
        return image && image->image().width() == kPhotoWidth;
    }

    std::string shownName() const
    {
        const std::shared_ptr<CPB_DS_Item> item = photoView() ? photoView()->currentItem() : nullptr;
        return item ? item->name().toStdString() : std::string();
    }

    TempDir photos;
    TempDir scratch;
    std::unique_ptr<qrtest::CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> controllers;
    QPointer<CMainWindow> window;
};

// The merges started from the browser, one CTest entry per concern (each merge takes tens
// of seconds on a loaded machine): the message of a stack that runs the wrong way, the box's
// count and bar as the browser holds them, and the box as the X server shows it.
class PhotoBrowserMergeMessage : public PhotoBrowserWindow
{
};
class PhotoBrowserMergeProgress : public PhotoBrowserWindow
{
};
class PhotoBrowserMergeOnScreen : public PhotoBrowserWindow
{
protected:
    // The box as read while the merge runs: the caption it holds, then the screen's picture
    // of it.
    struct Reading
    {
        QString held;
        QImage shown;
        double filled; // of the bar, on the screen
        QImage window; // the whole window on the screen, kept for a look when asked for
    };

    // The shared stack generator's focus stack of `frames` frames (its focus moves through
    // the depth) in the photo folder as g_frame_NNN.jpg; `skipped` says why when the
    // generator is missing or does not run.
    void copyGeneratedStack(int frames, std::string& skipped)
    {
        const std::string shared = testpaths::sharedDir();
        const QString generator = QString::fromStdString(shared + "/bench/stackgen/stackgen.py");
        if (shared.empty() || !QFile::exists(generator)) {
            skipped = "the shared folder's stack generator is missing";
            return;
        }
        const std::string made = scratch.file("stack");
        if (runTool(QStringLiteral("/usr/bin/python3"),
                    {generator, QStringLiteral("--out"), QString::fromStdString(made), QStringLiteral("--width"),
                     QStringLiteral("1200"), QStringLiteral("--height"), QStringLiteral("800"), QStringLiteral("--frames"),
                     QString::number(frames), QStringLiteral("--no-tiff")})
            != 0) {
            skipped = "the stack generator does not run (numpy, scipy, Pillow)";
            return;
        }
        for (int i = 0; i < frames; ++i) {
            const QString name = QStringLiteral("frame_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            ASSERT_TRUE(QFile::copy(QString::fromStdString(made) + QStringLiteral("/jpg/") + name,
                                    QString::fromStdString(photos.file("g_" + name.toStdString()))));
        }
    }

    // The browser opened on the `frames` frames, the merge handed them (not started yet),
    // its box and the view it draws in.
    void prepareBox(int frames)
    {
        ASSERT_NO_FATAL_FAILURE(prepareMerge("g_", size_t(frames), dlg, merges));
        box = browser()->progressDialog();
        ASSERT_TRUE(box && box->label() && box->progressBar());
        glView = dlg->view()->view();
        ASSERT_TRUE(glView);
    }

    QString caption() const { return zqwidgets::toQString(box->label()->text(CWidget::stNormal).text()); }

    // The caption's place on the screen, inside its edges (the bar and the picture below
    // the box change on their own).
    QRect captionArea() const
    {
        CGuiRect rect(box->label()->size());
        box->label()->toScreen(rect);
        return QRect(glView->mapToGlobal(QPoint(rect.left(), rect.top())), QSize(rect.width(), rect.height()))
            .adjusted(1, 1, -1, -1);
    }

    // The share of the bar's middle row that the screen shows in the bar's fill colour.
    double filledOnScreen() const
    {
        const std::shared_ptr<CProgressBar> bar = box->progressBar();
        CGuiRect rect(bar->size());
        bar->toScreen(rect);
        const QImage row = xScreenPixels(
            QRect(glView->mapToGlobal(QPoint(rect.left(), rect.top() + rect.height() / 2)), QSize(rect.width(), 1)));
        const CColorf fill = bar->fillColor();
        int filled = 0;
        for (int x = 0; x < row.width(); ++x) {
            const QRgb p = row.pixel(x, 0);
            filled += std::abs(qRed(p) - int(fill.r * 255)) <= 3 && std::abs(qGreen(p) - int(fill.g * 255)) <= 3 &&
                      std::abs(qBlue(p) - int(fill.b * 255)) <= 3;
        }
        return row.width() > 0 ? double(filled) / row.width() : 0.0;
    }

    // Starts the merge from the menu and reads the box each time it changes, until the merge
    // ends; with QR_SCREENSHOT_DIR set, each reading keeps the whole window too.
    void readWhileMerging(std::vector<Reading>& readings)
    {
        const bool keepWindow = !qgetenv("QR_SCREENSHOT_DIR").isEmpty();
        ASSERT_TRUE(browser()->m_operations->startFromMenu(merges.front()));
        const bool finished = waitUntil([&] {
            if (!merges.front()->inProgress())
                return true;
            if (box->isVisible() && box->label()->isVisible()) {
                Reading reading{caption(), xScreenPixels(captionArea()), filledOnScreen(), QImage()};
                if (readings.empty() || readings.back().held != reading.held || readings.back().shown != reading.shown ||
                    readings.back().filled != reading.filled) {
                    if (keepWindow)
                        reading.window = xScreenPixels(QRect(dlg->mapToGlobal(QPoint(0, 0)), dlg->size()));
                    readings.push_back(std::move(reading));
                }
            }
            return false;
        }, 600000);
        ASSERT_TRUE(finished) << "the merge did not end";
    }

    // The box drawn with each of the captions, now that the merge is over: the view's own
    // frame, in the caption's place.
    void drawCaptions(const QStringList& captions, std::vector<QImage>& drawn)
    {
        box->setVisible(true);
        for (const QString& text : captions) {
            box->setLabelText(zqwidgets::toCString(text));
            // The X screen shows the frame's colours as they are: a translucent box leaves the
            // frame's alpha below one, which a conversion would divide out.
            QImage frame = glView->grabFramebuffer();
            ASSERT_FALSE(frame.isNull());
            ASSERT_TRUE(frame.reinterpretAsFormat(QImage::Format_RGBX8888));
            frame = frame.convertToFormat(QImage::Format_RGB32);
            const QRect area = captionArea().translated(-glView->mapToGlobal(QPoint(0, 0)));
            drawn.push_back(frame.copy(area));
        }
        box->setVisible(false);
    }

    CPhotoBrowserDlg* dlg = nullptr;
    std::vector<std::shared_ptr<CPB_OperationBase>> merges;
    std::shared_ptr<CProgressDialog> box;
    CZqrGlView* glView = nullptr;
};

// Which of the merge box's captions, drawn by the view itself, a picture of the box on the
// screen shows. The box is translucent: the picture that builds below it shows through. Its
// caption is white ink, so a reading is compared by its ink alone: the pixels that differ,
// at the best of a few pixels' shift (the view's own frame and the screen's may lie a row
// apart), where the captions differ (their digits), so that the edges of the letters they
// share, which the picture below tints, do not drown the difference.
class CaptionInk
{
public:
    explicit CaptionInk(const std::vector<QImage>& drawn)
    {
        for (const QImage& d : drawn)
            m_drawn.push_back(inkOf(d));
        m_size = drawn.empty() ? QSize() : drawn.front().size();
        for (const Ink& ink : m_drawn)
            for (int y = 0; y < m_size.height(); ++y)
                for (int x = 0; x < m_size.width(); ++x)
                    if (const size_t at = size_t(y) * size_t(m_size.width()) + size_t(x);
                        ink.size() == m_drawn.front().size() && ink[at] != m_drawn.front()[at])
                        m_differs |= QRect(x, y, 1, 1);
        m_differs.adjust(-3, -3, 3, 3);
        // Two captions differ in a digit or more; a reading is one of them when it lies well
        // within that distance of it.
        for (size_t i = 0; i < m_drawn.size(); ++i)
            for (size_t j = i + 1; j < m_drawn.size(); ++j)
                m_apart = std::min(m_apart, difference(m_drawn[i], m_drawn[j]));
    }

    // The index of the caption `shown` shows; -1 when it shows none of them.
    int shownCaption(const QImage& shown) const
    {
        const Ink ink = shown.size() == m_size ? inkOf(shown) : Ink();
        for (size_t i = 0; i < m_drawn.size(); ++i)
            if (difference(ink, m_drawn[i]) * 3 < m_apart)
                return int(i);
        return -1;
    }

private:
    using Ink = std::vector<uint8_t>;

    static Ink inkOf(const QImage& picture)
    {
        Ink ink(size_t(std::max(0, picture.width() * picture.height())));
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                ink[size_t(y) * size_t(picture.width()) + size_t(x)] = std::min({qRed(p), qGreen(p), qBlue(p)}) >= 160;
            }
        return ink;
    }

    int difference(const Ink& a, const Ink& b) const
    {
        constexpr int kShift = 2;
        int best = std::numeric_limits<int>::max();
        if (a.size() != b.size() || a.size() != size_t(m_size.width() * m_size.height()))
            return best;
        const QRect area = m_differs.intersected(QRect(QPoint(0, 0), m_size).adjusted(kShift, kShift, -kShift, -kShift));
        for (int dy = -kShift; dy <= kShift; ++dy)
            for (int dx = -kShift; dx <= kShift; ++dx) {
                int differ = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        differ += a[size_t(y) * size_t(m_size.width()) + size_t(x)] !=
                                  b[size_t(y + dy) * size_t(m_size.width()) + size_t(x + dx)];
                best = std::min(best, differ);
            }
        return best;
    }

    std::vector<Ink> m_drawn;
    QSize m_size;
    QRect m_differs;
    int m_apart = std::numeric_limits<int>::max();
};

// The frame a caption tells, counted across both passes: "frame n of N" of the second pass
// is N + n; 0 for a caption without one.
int frameOf(const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("frame (\\d+) of (\\d+)")).match(text);
    if (!m.hasMatch())
        return 0;
    return m.captured(1).toInt() + (text.contains(QStringLiteral("second pass")) ? m.captured(2).toInt() : 0);
}

} // namespace

TEST_F(PhotoBrowserWindow, OpensFromTheMenuOnThePicturesFolderStepsWithArrowKeysAndStaysOne)
{
    // Three photos in the folder before the browser first reads it.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(makePhoto(photos.file("p" + std::to_string(i) + ".jpg"), i));
    // The View menu, then its photo-browser entry, clicked on the X server.
    QMenu* viewMenu = window->form()->menuCC_Menu_View;
    QMenuBar* bar = window->menuBar();
    ASSERT_TRUE(xClick(bar, bar->actionGeometry(viewMenu->menuAction()).center()));
    ASSERT_TRUE(waitUntil([&] { return viewMenu->isVisible(); }, 20000));
    ASSERT_TRUE(xClick(viewMenu, viewMenu->actionGeometry(window->form()->m_actPhotoBrowser).center()));
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible() && browser(); }, 60000));
    QPointer<CPhotoBrowserDlg> first = dialog();
    EXPECT_TRUE(first->isModal());

    // The disk source is rooted at the folder photos are saved under.
    const std::shared_ptr<CPB_DataSourceAbstract> disk = browser()->source(0);
    ASSERT_TRUE(std::dynamic_pointer_cast<CPB_DataSourceFile>(disk));
    EXPECT_EQ(disk->rootAlbum()->path().toStdString(), photos.path());

    // The list of sources, then the folder's three photos; the first one opened.
    ASSERT_TRUE(waitUntil([&] { return tiles(1) == 2 && viewSized(); }, 60000)) << "the list of sources";
    ASSERT_TRUE(clickTile(1, 1));
    ASSERT_TRUE(waitUntil([&] { return tiles(CPBM_DataSource::kPhotosGroup) == 3; }, 60000));
    const auto group = browser()->m_view.lock()->modelRenderer()->model()->groupById(CPBM_DataSource::kPhotosGroup);
    ASSERT_TRUE(clickTile(CPBM_DataSource::kPhotosGroup, group->itemIdByOrd(0)));
    ASSERT_TRUE(waitUntil([&] { return browser()->showedPhotoView() && photoLoaded(); }, 60000));
    EXPECT_EQ(photoView()->currentIndex(), 0u);
    saveScreenshot(first, QStringLiteral("photobrowserwindow_photo"));

    // Right steps on, Left back; nothing steps past the last photo.
    struct Step
    {
        const char* key;
        unsigned long index;
    };
    const Step steps[] = {{"Right", 1}, {"Right", 2}, {"Right", 2}, {"Left", 1}};
    for (const Step& step : steps) {
        ASSERT_TRUE(xKeys(first, {QString::fromLatin1(step.key)}));
        EXPECT_TRUE(waitUntil([&] { return photoView()->currentIndex() == step.index && photoLoaded(); }, 60000))
            << step.key << " to " << step.index << ", shown " << photoView()->currentIndex();
    }

    // The shown photo is the one at that index: at 1:1 (a double click) the window's pixels
    // are the file's as djpeg decodes it.
    const std::shared_ptr<CImageView> image = photoView()->imageView();
    CGuiRect rect(image->size());
    image->toScreen(rect);
    const QPoint centre(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
    QTest::mouseDClick(first->view(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(waitUntil([&] { return !image->isFitToWindow() && image->scale() == 1.0f; }, 20000));
    first->view()->needRedraw();
    const std::vector<uint8_t> reference = djpeg(photos.file(shownName()), scratch.file("shown.ppm"));
    ASSERT_FALSE(reference.empty()) << shownName();
    // The view draws into a window of its own: its pixels are read from the X server, once
    // the frame asked for has reached it.
    QImage shown;
    double sum = 0;
    int worst = 0, samples = 0;
    const auto compare = [&] {
        shown = xScreenPixels(QRect(first->view()->mapToGlobal(QPoint(0, 0)), first->view()->size()));
        sum = 0;
        worst = 0;
        samples = 0;
        if (shown.isNull())
            return false;
        for (int dy = -150; dy <= 150; dy += 10)
            for (int dx = -200; dx <= 200; dx += 10) {
                const QRgb p = shown.pixel(centre.x() + dx, centre.y() + dy);
                const size_t at = (size_t(kPhotoHeight / 2 + dy) * kPhotoWidth + size_t(kPhotoWidth / 2 + dx)) * 3;
                const int diff = std::max({std::abs(qRed(p) - reference[at]), std::abs(qGreen(p) - reference[at + 1]),
                                           std::abs(qBlue(p) - reference[at + 2])});
                worst = std::max(worst, diff);
                sum += diff;
                ++samples;
            }
        return worst <= kPixelTolerance && sum / samples <= kMeanTolerance;
    };
    waitUntil(compare, 20000);
    ASSERT_FALSE(shown.isNull()) << "the view is not on the X screen";
    EXPECT_LE(worst, kPixelTolerance);
    EXPECT_LE(sum / samples, kMeanTolerance);
    saveScreenshot(first, QStringLiteral("photobrowserwindow_one_to_one"));

    // Closed and shown again by its shortcut: the same window, one view, the same browser.
    const std::shared_ptr<CBrowserMain> main = first->view()->browser();
    first->close();
    ASSERT_TRUE(waitUntil([&] { return !first->isVisible(); }, 20000));
    ASSERT_TRUE(xKeys(window, {QStringLiteral("ctrl+b")}));
    ASSERT_TRUE(waitUntil([&] { return first && first->isVisible(); }, 60000));
    EXPECT_EQ(window->findChildren<CPhotoBrowserDlg*>().size(), 1);
    const QList<QWidget*> children = first->findChildren<QWidget*>();
    EXPECT_EQ(std::count_if(children.begin(), children.end(),
                            [](QWidget* w) { return dynamic_cast<CPhotoBrowserDlgView*>(w) != nullptr; }),
              1);
    EXPECT_EQ(first->view()->browser(), main);
    EXPECT_EQ(first->layout()->count(), 1);

    // The browser's own Close button closes the window; shown again, the browser is there
    // (not the empty screen it left behind).
    // It sits in the grid's bottom bar: Back leaves the single photo first.
    const auto clickButton = [&](const char* name) {
        const std::shared_ptr<CWidget> button = browser()->widgetByName(CString(name));
        ASSERT_TRUE(button) << name;
        CGuiRect rect(button->size());
        button->toScreen(rect);
        QTest::mouseClick(first->view(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2));
    };
    ASSERT_NO_FATAL_FAILURE(clickButton("Back"));
    ASSERT_TRUE(waitUntil([&] { return !browser()->showedPhotoView() && browser()->barWidgetBottom()->isVisible(); },
                          20000));
    ASSERT_NO_FATAL_FAILURE(clickButton("Close"));
    ASSERT_TRUE(waitUntil([&] { return !first->isVisible(); }, 20000));
    EXPECT_FALSE(main->showed());
    CPhotoBrowserDlg::showFor(window);
    ASSERT_TRUE(waitUntil([&] { return first->isVisible() && main->showed(); }, 20000));
}

// Ctrl+Q typed on the X keyboard into the browser's window quits as from the main window:
// the main window's Quit runs (with its question about pictures not saved yet).
TEST_F(PhotoBrowserWindow, CtrlQQuitsFromTheBrowser)
{
    int quits = 0;
    QObject::connect(window->form()->m_actExit, &QAction::triggered, [&] { ++quits; });
    CPhotoBrowserDlg::showFor(window);
    QPointer<CPhotoBrowserDlg> shown = dialog();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible() && shown->view() && shown->view()->browser(); }, 60000));
    ASSERT_TRUE(xKeys(shown, {QStringLiteral("ctrl+q")}));
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }, 20000)) << "Ctrl+Q did nothing in the browser's window";
}

// The window manager's close of the main window (its title bar's X, a WM_DELETE_WINDOW sent
// to its X window) while the browser's modal window lies over it: Qt drops a close request
// to a window a modal one blocks, yet it quits as Quit does (the same action, with its
// question about pictures not saved yet), the browser's window closed first.
TEST_F(PhotoBrowserWindow, MainWindowsCloseQuitsWhileTheBrowserIsOpen)
{
    int quits = 0;
    bool browserShownAtQuit = true;
    CPhotoBrowserDlg::showFor(window);
    QPointer<CPhotoBrowserDlg> shown = dialog();
    ASSERT_TRUE(shown);
    // Connected after the window's own: it runs once the Quit has done its work.
    QObject::connect(window->form()->m_actExit, &QAction::triggered, [&] {
        ++quits;
        browserShownAtQuit = shown && shown->isVisible();
    });
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible() && shown->view() && shown->view()->browser(); }, 60000));
    ASSERT_EQ(QApplication::activeModalWidget(), shown.data());
    ASSERT_TRUE(xCloseWindow(window->winId(), qgetenv("DISPLAY")));
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }, 20000)) << "the close request was dropped";
    EXPECT_FALSE(browserShownAtQuit) << "the browser's window stayed open";
}

// A stack that runs the wrong way in either order (its middle frame magnified against both
// ends), merged by the browser's merge as its menu entry starts it: the message that says
// so shows in the browser's window, which covers the main window, read from the X screen
// against the same balloon drawn here; the photo view stays with the partial result.
TEST_F(PhotoBrowserMergeMessage, MergeOfAStackWrongBothWaysSaysSoOnTheScreen)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    const ScopedTranslator english(&translator);
    const std::vector<std::pair<std::string, const char*>> frames = {{"m_0.jpg", "1"}, {"m_1.jpg", "1.02"}, {"m_2.jpg", "1"}};
    for (const auto& [name, scale] : frames)
        ASSERT_EQ(runTool(QStringLiteral("convert"),
                          {QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-size"), QStringLiteral("480x320"),
                           QStringLiteral("plasma:fractal"), QStringLiteral("-attenuate"), QStringLiteral("0.5"),
                           QStringLiteral("+noise"), QStringLiteral("Gaussian"), QStringLiteral("-distort"),
                           QStringLiteral("SRT"), QString::fromLatin1(scale) + QStringLiteral(",0"),
                           QString::fromStdString(photos.file(name))}),
                  0);
    CPhotoBrowserDlg* dlg = nullptr;
    std::vector<std::shared_ptr<CPB_OperationBase>> merges;
    ASSERT_NO_FATAL_FAILURE(prepareMerge("m_", frames.size(), dlg, merges));
    ASSERT_TRUE(browser()->m_operations->startFromMenu(merges.front()));

    const QString text = zqwidgets::toQString(CApplication::translate("CC_Stacking_Direction_Mismatch"));
    ASSERT_NE(text.toStdString(), "CC_Stacking_Direction_Mismatch") << "the program's English";
    BalloonLabel twin(text);
    twin.resize(twin.sizeHint());
    QImage drawn(twin.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    twin.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // Its inside: the rounded border is blended with what lies below.
    const QImage inside = drawn.copy(drawn.rect().adjusted(8, 8, -8, -8)).convertToFormat(QImage::Format_RGB32);
    // The notice shows for ten seconds: the screen is read where the window has put it, a
    // small area whose reading takes a fraction of that on a loaded machine.
    const auto shownOnScreen = [&] {
        const QLabel* notice = dlg->balloon();
        return notice && showsPicture(xScreenPixels(QRect(notice->mapToGlobal(QPoint(0, 0)), notice->size()).adjusted(-4, -4, 4, 4)), inside);
    };
    EXPECT_TRUE(waitUntil(shownOnScreen, 600000)) << "the browser's window does not show: " << text.toStdString();
    saveScreenshot(dlg, QStringLiteral("photobrowserwindow_direction_mismatch"));
    ASSERT_TRUE(waitUntil([&] { return !merges.front()->inProgress(); }, 60000));
    EXPECT_EQ(QDir(QString::fromStdString(photos.path())).entryList({QStringLiteral("*_stacked*")}, QDir::Files),
              QStringList()) << "a file was written";
    ASSERT_TRUE(waitUntil([&] { return browser()->showedPhotoView() && photoView(); }, 20000));
    const CPixelBuffer shown = photoView()->imageView()->image();
    EXPECT_EQ(shown.width(), 480) << "the partial result stays in view";
}

// A merge started from the browser's menu shows how far it is in its box: "frame n of N"
// in the program's English, and a bar that moves; the box's frame count is the stack's.
TEST_F(PhotoBrowserMergeProgress, MergeShowsTheFrameAndABar)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    const ScopedTranslator english(&translator);
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(runTool(QStringLiteral("convert"),
                          {QStringLiteral("-seed"), QString::number(7 + i), QStringLiteral("-size"),
                           QStringLiteral("600x400"), QStringLiteral("plasma:fractal"),
                           QString::fromStdString(photos.file("s_" + std::to_string(i) + ".jpg"))}),
                  0);
    CPhotoBrowserDlg* dlg = nullptr;
    std::vector<std::shared_ptr<CPB_OperationBase>> merges;
    ASSERT_NO_FATAL_FAILURE(prepareMerge("s_", size_t(kFrames), dlg, merges));
    const std::shared_ptr<CProgressDialog> box = browser()->progressDialog();
    ASSERT_TRUE(box && box->label() && box->progressBar());
    ASSERT_TRUE(browser()->m_operations->startFromMenu(merges.front()));

    // The box while the merge goes on, past its first frame: the count and the bar.
    const QString prefix = QStringLiteral("Stacking images");
    const QString ofAll = QStringLiteral(" of %1").arg(kFrames);
    QString caption;
    float bar = 0.0f;
    float ratio = 0.0f;
    const bool seen = waitUntil([&] {
        caption = zqwidgets::toQString(box->label()->text(CWidget::stNormal).text());
        bar = box->progressBar()->value();
        ratio = box->progressBar()->fillRatio();
        return box->isVisible() && caption.startsWith(prefix) && caption.endsWith(ofAll) && bar > 0.0f &&
               !caption.endsWith(QStringLiteral("frame 1") + ofAll);
    }, 600000);
    EXPECT_TRUE(seen) << "the box shows \"" << caption.toStdString() << "\", its bar " << bar;
    // The box as the X server has it (the view draws with OpenGL), for a look.
    if (const char* dir = std::getenv("QR_SCREENSHOT_DIR"); dir && *dir) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        xScreenPixels(QRect(dlg->mapToGlobal(QPoint(0, 0)), dlg->size()))
            .save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("photobrowserwindow_merge_progress.png")));
    }
    // The bar counts in per cent: past the first frame, part of it is filled, not all.
    EXPECT_GT(ratio, 0.0f);
    EXPECT_LT(ratio, 1.0f) << "the bar's value " << bar << " fills it whole";
    ASSERT_TRUE(waitUntil([&] { return !merges.front()->inProgress(); }, 600000));
}

// A merge of a generated focus stack (the shared stack generator's frames, whose focus
// moves through the depth) as the X server shows it: the box's caption read from the
// screen while the merge runs follows the frame the merge is at (within two frames), and
// on the screen it counts on at least twice; its bar fills. Each reading is matched
// against the box's caption drawn for each frame afterwards (the view's own frame, used as
// reference only).
TEST_F(PhotoBrowserMergeOnScreen, MergeBoxOnTheScreenFollowsTheFrames)
{
    ASSERT_EQ(useProgramEnglish(), "");
    CTranslatorQt translator;
    const ScopedTranslator english(&translator);
    // Enough frames that the screen counts on at least twice after the first draw's wait.
    constexpr int kFrames = 8;
    std::string skipped;
    ASSERT_NO_FATAL_FAILURE(copyGeneratedStack(kFrames, skipped));
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_NO_FATAL_FAILURE(prepareBox(kFrames));
    std::vector<Reading> readings;
    ASSERT_NO_FATAL_FAILURE(readWhileMerging(readings));
    QStringList held;
    for (const Reading& r : readings)
        if (!held.contains(r.held))
            held << r.held;
    std::vector<QImage> drawn;
    ASSERT_NO_FATAL_FAILURE(drawCaptions(held, drawn));
    const CaptionInk captions(drawn);
    const QByteArray screenshots = qgetenv("QR_SCREENSHOT_DIR");
    // Until the box has moved past the first caption it showed, a reading may lag: the box
    // shows in the window's next beat, but the paint after it brings the merged picture's
    // first frame, for which the software renderer compiles its drawing (seconds on a
    // loaded machine), and the merge goes on meanwhile. From then on the screen keeps up.
    std::vector<int> onScreen;
    int firstShown = -1;
    for (size_t i = 0; i < readings.size(); ++i) {
        const int index = captions.shownCaption(readings[i].shown);
        if (!screenshots.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(screenshots));
            readings[i].window.save(QDir(QString::fromLocal8Bit(screenshots))
                                        .filePath(QStringLiteral("photobrowserwindow_merge_screen_%1.png").arg(i, 3, 10, QLatin1Char('0'))));
        }
        if (index < 0) {
            EXPECT_TRUE(onScreen.empty()) << "reading " << i << ": the box went from the screen; it holds \""
                                          << readings[i].held.toStdString() << "\"";
            continue;
        }
        if (firstShown < 0)
            firstShown = index;
        if (index != firstShown) {
            EXPECT_LE(frameOf(readings[i].held) - frameOf(held[index]), 2)
                << "reading " << i << ": the screen shows \"" << held[index].toStdString() << "\", the box holds \""
                << readings[i].held.toStdString() << "\"";
        }
        if (const int frame = frameOf(held[index]); frame > 0 && (onScreen.empty() || onScreen.back() != frame))
            onScreen.push_back(frame);
    }
    EXPECT_GE(onScreen.size(), 3u) << "the screen showed frames " << ::testing::PrintToString(onScreen);
    EXPECT_TRUE(std::is_sorted(onScreen.begin(), onScreen.end())) << ::testing::PrintToString(onScreen);
    // The bar on the screen fills as the merge goes on, and never goes back.
    std::vector<double> filled;
    for (const Reading& r : readings)
        filled.push_back(r.filled);
    ASSERT_FALSE(filled.empty());
    EXPECT_GT(filled.back(), 0.1) << "the bar shows no fill: " << ::testing::PrintToString(filled);
    EXPECT_TRUE(std::is_sorted(filled.begin(), filled.end())) << ::testing::PrintToString(filled);
}
