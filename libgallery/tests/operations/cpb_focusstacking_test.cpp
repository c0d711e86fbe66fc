// The focus-stacking operation on a focus stack with breathing, made by the shared stack
// generator and selected in a folder source: the finished stack is saved beside the frames,
// appears in their album and scores what the engine alone scores on the same frames,
// several dB above an unaligned merge; a stop in the middle saves nothing; a single image
// is refused.
#include "operations/cpb_focusstacking/cpb_focusstacking.h"

#include "operations/cpb_focusstacking/cpb_focusstacking_p.h"
#include "sources/loaders/cpb_ds_loaderfile.h"
#include "stacking/zdstackingsession.h"
#include "support/operationstest.h"
#include "support/sourcetest.h"
#include "support/stackgen.h"

#include "core/cmessageshower.h"
#include "io/cfilesystemengine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using namespace gallerytest;

namespace {

// Six frames, each magnified 0.1 to 0.3 % more than the one before and shifted by up to
// half a pixel; the truth is in the last frame's geometry, the one the operation stacks
// first (it goes by name from the last).
const char* const kStack = "--width 480 --height 360 --frames 6 --breathing on --ref-frame 5 --no-tiff";

// The stack's frames copied into a folder of their own, read by a folder source; items()
// are the frames alone.
struct StackFolder
{
    TreeFolder folder;
    std::shared_ptr<CPB_DataSourceFile> source;
    std::vector<std::string> frameNames;

    explicit StackFolder(const StackgenStack& stack)
    {
        for (const auto& entry : fs::directory_iterator(stack.dir + "/jpg")) {
            fs::copy_file(entry.path(), folder / entry.path().filename().string());
            frameNames.push_back(entry.path().filename().string());
        }
        std::sort(frameNames.begin(), frameNames.end());
        source = folderSource(folder.path());
    }
    std::vector<std::shared_ptr<CPB_DS_Item>> items() const
    {
        std::vector<std::shared_ptr<CPB_DS_Item>> items;
        for (const auto& [id, item] : source->rootAlbum()->files()) {
            if (std::count(frameNames.begin(), frameNames.end(), item->name().toStdString()))
                items.push_back(item);
        }
        return items;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The engine alone on the frames, decoded by the folder source's loader, in the order the
// operation stacks them; the limits of the operation, or none.
double enginePsnr(const StackgenStack& stack, const StackFolder& folder, bool aligned)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> items = folder.items();
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return CString::naturalSortLessThanComparison(b->name(), a->name()); });
    ZDParams params = realStackParams(static_cast<int>(items.size()), ZDMT_DepthMap);
    if (aligned)
        params.deformation = CPB_FocusStackingPrivate::alignmentLimits();
    params.absoluteReference = 1;
    ZD_Session session;
    if (!session.Create(&params))
        return std::nan("");
    CPB_DS_LoaderAbstract::LoadParams load;
    load.sampleSize = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& item : items) {
            const ZQImageFile image = item->loader()->loadImageForItemImmediatly(item, load);
            if (!image.isCreated() || !session.AddImage(image.zqImage().get()))
                return std::nan("");
        }
        if (!session.IsSecondPassRequired())
            break;
    }
    ZQImage result;
    if (!result.Create(stack.truth.m_width, stack.truth.m_height, ZQIDF_RGB8, true) ||
        !session.GetResults(&result, ZQRectT<int>()))
        return std::nan("");
    return psnrAgainstTruth(stack, result);
}

std::shared_ptr<CPB_FocusStacking> stackingFor(const std::shared_ptr<RecordingBrowser>& browser)
{
    auto operation = std::make_shared<CPB_FocusStacking>();
    operation->setBrowser(browser);
    operation->init();
    return operation;
}

// The balloons shown while the object lives.
struct Balloons
{
    std::vector<std::string> texts;
    CSlot slot = CMessageShower::instance().signalShowBalloon.connect(
        [this](const CString& text, CMessageShower::MessageType) { texts.push_back(text.toStdString()); });
};

// The generated stack in a folder source, a browser, and the operation working on it.
class FocusStackingOnStack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        stack = stackgenStack(kStack, &why);
        if (!stack)
            GTEST_SKIP() << why;
        folderPtr = std::make_unique<StackFolder>(*stack);
    }

    const StackgenStack* stack = nullptr;
    std::unique_ptr<StackFolder> folderPtr;
    std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
    std::shared_ptr<CPB_FocusStacking> operation = stackingFor(browser);
};

} // namespace

TEST_F(FocusStackingOnStack, BreathingStackIsSavedIntoTheAlbumAtTheEnginesQuality)
{
    const StackFolder& folder = *folderPtr;
    EXPECT_FALSE(operation->canStart()) << "nothing selected";
    browser->select(folder.items());
    ASSERT_TRUE(operation->canStart());
    ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    EXPECT_FALSE(browser->selectMode) << "the selection was taken when the operation started";
    EXPECT_FALSE(operation->inProgress());
    EXPECT_TRUE(browser->photoViewShown) << "the result stays in view";
    EXPECT_GE(browser->imagesShown, 2);
    EXPECT_EQ(browser->lastImageWidth, 480);
    EXPECT_EQ(browser->rotationDegrees, 0.0f);

    // Saved beside the frames under a name of its own, and listed in their album.
    const CString saved = operation->lastResultPath();
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(fs::path(saved.toStdString()).parent_path(), fs::path(folder.folder.path()));
    EXPECT_EQ(fs::path(saved.toStdString()).filename(), "frame_005_stacked.png");
    EXPECT_TRUE(folder.source->rootAlbum()->existFileWithName(CString("frame_005_stacked.png")));
    EXPECT_EQ(folder.names().size(), folder.frameNames.size() + 1) << "no temporary file stays";

    ZQImage result;
    ASSERT_TRUE(readImage(saved.toStdString(), result, false, false));
    const double psnr = psnrAgainstTruth(*stack, result);
    const double engine = enginePsnr(*stack, folder, true);
    const double unaligned = enginePsnr(*stack, folder, false);
    RecordProperty("psnr_operation", std::to_string(psnr));
    RecordProperty("psnr_engine", std::to_string(engine));
    RecordProperty("psnr_unaligned", std::to_string(unaligned));
    EXPECT_NEAR(psnr, engine, 0.05) << "the operation adds nothing to the engine's result";
    EXPECT_GE(psnr, unaligned + 3.0) << "a breathing stack merged without alignment blurs";

    // A second run does not replace the first result.
    browser->select(folder.items());
    ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    EXPECT_EQ(fs::path(operation->lastResultPath().toStdString()).filename(), "frame_005_stacked_1.png");
}

// The loader of the folder source, which stops the operation while it loads the third
// image of the run.
class StoppingLoader : public CPB_DS_LoaderFile
{
public:
    ~StoppingLoader() override { stopThread(); }
    std::weak_ptr<CPB_FocusStacking> operation;
    int loads = 0;

protected:
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>& item, const LoadParams& params,
                              BaseImageInfo& info) override
    {
        if (++loads == 3) {
            if (const auto op = operation.lock())
                op->stop();
        }
        return CPB_DS_LoaderFile::realLoadImage(item, params, info);
    }
};

TEST_F(FocusStackingOnStack, StopInTheMiddleSavesNothingAndSaysSo)
{
    const StackFolder& folder = *folderPtr;
    auto loader = std::make_shared<StoppingLoader>();
    loader->operation = operation;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    for (const auto& original : folder.items()) {
        auto item = std::make_shared<CPB_DS_Item>(*original);
        item->setLoader(loader);
        items.push_back(item);
    }
    browser->select(items);
    Balloons balloons;
    ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    EXPECT_EQ(loader->loads, 3) << "the stop takes effect before the next image";
    EXPECT_TRUE(operation->lastResultPath().isEmpty());
    EXPECT_EQ(folder.names(), folder.frameNames) << "nothing written, no temporary file";
    EXPECT_FALSE(browser->photoViewShown) << "a stopped stack is hidden";
    EXPECT_EQ(balloons.texts, std::vector<std::string>{"Focus stacking stopped; nothing was saved"});
}

// One image is no stack: a balloon, and neither the dialog nor the photo view; a second
// start while a run goes on is refused with its balloon.
TEST(FocusStacking, OneImageIsRefused)
{
    TreeFolder disk;
    ASSERT_FALSE(makeJpeg(disk / "a.jpg", 64, 48).empty());
    const auto source = folderSource(disk.path());
    auto browser = std::make_shared<RecordingBrowser>();
    const auto operation = stackingFor(browser);
    browser->select(albumItems(source->rootAlbum()));
    Balloons balloons;
    ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    EXPECT_EQ(balloons.texts, std::vector<std::string>{"CC_Stacking_Two_Or_More_Images_Required"});
    EXPECT_FALSE(browser->photoViewShown);
    EXPECT_EQ(browser->imagesShown, 0);
}

// Frames whose names use up what the file system takes: the result's name gives up the end
// of the frame's name and keeps "_stacked.png", and a second run's number, whole.
TEST(FocusStacking, ResultOfFramesWithNamesAtTheLimitIsSaved)
{
    TreeFolder disk;
    const size_t limit = CFileSystemEngine::nameLimit(CString(disk.path()));
    const std::string stem(limit - 5, 'f');
    for (const char* tail : {"a.jpg", "b.jpg"})
        ASSERT_FALSE(makeJpeg(disk / (stem + tail), 64, 48).empty());
    const auto source = folderSource(disk.path());
    std::vector<std::shared_ptr<CPB_DS_Item>> frames = albumItems(source->rootAlbum());
    ASSERT_EQ(frames.size(), 2u);
    auto browser = std::make_shared<RecordingBrowser>();
    const auto operation = stackingFor(browser);
    for (const std::string& expected :
         {std::string(limit - 12, 'f') + "_stacked.png", std::string(limit - 14, 'f') + "_stacked_1.png"}) {
        browser->select(frames);
        ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
        EXPECT_EQ(fs::path(operation->lastResultPath().toStdString()).filename().string(), expected);
        EXPECT_TRUE(fs::exists(disk / expected));
    }
}

// A camera that wrote EXIF orientation 2 (mirrored) or 6 (turned): the shown result is
// mirrored back, or the view turned, so that the stack looks as the photos do. The frames'
// white mark sits in their top-left corner.
TEST(FocusStacking, OrientationIsAppliedToTheShownResult)
{
    struct Case
    {
        int orientation;
        float rotation;
        bool markOnTheRight;
    } cases[] = {{1, 0.0f, false}, {2, 0.0f, true}, {6, 90.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        TreeFolder disk;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            ASSERT_FALSE(makeJpeg(disk / name, 64, 48).empty());
            ASSERT_EQ(spawn("exiftool", {"-q", "-overwrite_original", "-n",
                                         "-Orientation=" + std::to_string(c.orientation), disk / name}),
                      0)
                << "exiftool (libimage-exiftool-perl) is needed";
        }
        const auto source = folderSource(disk.path());
        auto browser = std::make_shared<RecordingBrowser>();
        const auto operation = stackingFor(browser);
        browser->select(albumItems(source->rootAlbum()));
        ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
        EXPECT_EQ(browser->rotationDegrees, c.rotation);
        const CPixelBuffer shown = browser->lastImage.convertToFormat(CPixelBuffer::dfRGB8);
        ASSERT_EQ(shown.width(), 64);
        const uint8_t* row = shown.scanline(2);
        ASSERT_TRUE(row);
        const int left = row[2 * 3];
        const int right = row[61 * 3];
        EXPECT_GT(c.markOnTheRight ? right : left, 200) << "the white mark";
        EXPECT_LT(c.markOnTheRight ? left : right, 200);
    }
}
