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
#include <cstdio>
#include <filesystem>
#include <iterator>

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
    std::vector<std::string> names() const { return namesIn(folder.path()); }
};

// The engine alone on the frames, decoded by the folder source's loader, in the order the
// operation stacks them (by name from the last, or from the first after it turned the
// stack round); the limits of the operation, or none.
double enginePsnr(const StackgenStack& stack, const StackFolder& folder, bool aligned, bool fromFirst = false)
{
    std::vector<std::shared_ptr<CPB_DS_Item>> items = folder.items();
    std::sort(items.begin(), items.end(), [fromFirst](const auto& a, const auto& b) {
        return fromFirst ? CString::naturalSortLessThanComparison(a->name(), b->name())
                         : CString::naturalSortLessThanComparison(b->name(), a->name());
    });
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
    EXPECT_EQ(balloons.texts, std::vector<std::string>{"CC_Stacking_Stopped"});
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

namespace {

// PSNR in dB of two RGB8 pictures of one size over all their pixels; NaN for another size.
double psnr(const uint8_t* const* rowsA, const uint8_t* const* rowsB, int width, int height)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x) {
            const double d = double(rowsA[y][x]) - double(rowsB[y][x]);
            squares += d * d;
        }
    const double mean = squares / (3.0 * width * height);
    return mean > 0 ? 10.0 * std::log10(255.0 * 255.0 / mean) : 99.0;
}

std::vector<const uint8_t*> rowsOf(const ZQImage& image)
{
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < image.m_height; ++y)
        rows.push_back(image.PixelAddress(0, y));
    return rows;
}

double psnr(const ZQImage& a, const ZQImage& b)
{
    if (a.m_width != b.m_width || a.m_height != b.m_height || a.m_format != ZQIDF_RGB8 || b.m_format != ZQIDF_RGB8)
        return std::nan("");
    return psnr(rowsOf(a).data(), rowsOf(b).data(), a.m_width, a.m_height);
}

double psnr(const CPixelBuffer& shown, const ZQImage& b)
{
    const CPixelBuffer rgb = shown.convertToFormat(CPixelBuffer::dfRGB8);
    if (rgb.width() != b.m_width || rgb.height() != b.m_height || b.m_format != ZQIDF_RGB8)
        return std::nan("");
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < rgb.height(); ++y)
        rows.push_back(rgb.scanline(y));
    return psnr(rows.data(), rowsOf(b).data(), b.m_width, b.m_height);
}

// One photo made by ImageMagick as a focus stack: each frame is the photo blurred but for a
// sharp band of rows, which moves down from frame to frame (or up), and is magnified about
// its centre by its own factor (1: as the photo). The frames are frame_0.jpg, frame_1.jpg
// and on; the sharp photo is sharp.png beside them, outside the folder.
struct BandStack
{
    TreeFolder folder;
    TreeFolder work;
    std::vector<std::string> frameNames;

    bool make(int width, int height, const std::vector<double>& magnification, bool down)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (spawn("convert", {"-seed", "7", "-size", size, "plasma:fractal", "-attenuate", "0.5", "+noise", "Gaussian",
                              "-blur", "0x0.7", work / "sharp.png"})
                != 0
            || spawn("convert", {work / "sharp.png", "-blur", "0x4", work / "blurred.png"}) != 0)
            return false;
        const int frames = static_cast<int>(magnification.size());
        const int band = height / frames;
        for (int k = 0; k < frames; ++k) {
            const int top = (down ? k : frames - 1 - k) * band;
            const std::string name = "frame_" + std::to_string(k) + ".jpg";
            const std::string at = "+0+" + std::to_string(top);
            std::vector<std::string> arguments = {work / "blurred.png", "(", work / "sharp.png", "-crop",
                                                  std::to_string(width) + "x" + std::to_string(band) + at, ")",
                                                  "-geometry", at, "-composite"};
            if (magnification[size_t(k)] != 1.0) {
                char scale[32];
                std::snprintf(scale, sizeof scale, "%.6f,0", magnification[size_t(k)]);
                arguments.insert(arguments.end(), {"-distort", "SRT", scale});
            }
            arguments.insert(arguments.end(), {"-quality", "95", folder / name});
            if (spawn("convert", arguments) != 0)
                return false;
            frameNames.push_back(name);
        }
        return true;
    }
};

} // namespace

// Stacks without focus breathing, of one photo with its sharp band moving down or up or of
// the generator's still stack, are merged into a file, whatever the sign of the alignment's
// hair-breadth magnification between their first frames; breathing either way is merged
// too, the stack turned round where its frames grow the other way, at the engine's quality
// in that order.
//
// Together these merges passed a test run's five minutes on two busy cores, so the cases
// are parted among instantiations of their own (each a test run of its own): the parameter
// is the range of cases [first, last) that an instantiation runs. One case of both tests
// together still took two of the five minutes, so the reversed stacks' test has its own
// suite and its own test runs.
class FocusStackingDirectionCases : public ::testing::TestWithParam<std::pair<size_t, size_t>>
{
};
class FocusStackingReversedCases : public FocusStackingDirectionCases
{
};

TEST_P(FocusStackingDirectionCases, StillAndBreathingStacksEndInAFile)
{
    struct Case
    {
        const char* name;
        const char* stackgen;  // the generator's arguments, or null for a band stack
        bool bandDown;
        const char* result;    // the saved file's name
        bool turnedRound;      // stacked from the first frame
    } cases[] = {
        {"band moving down", nullptr, true, "frame_4_stacked.png", false},
        {"band moving up", nullptr, false, "frame_4_stacked.png", false},
        {"generator, still", "--width 600 --height 400 --frames 5 --breathing off --no-tiff", false,
         "frame_004_stacked.png", false},
        {"generator, growing towards the last frame",
         "--width 600 --height 400 --frames 5 --breathing on --mag-min 0.5 --mag-max 0.7 --ref-frame 4 --no-tiff", false,
         "frame_004_stacked.png", false},
        {"generator, growing towards the first frame",
         "--width 600 --height 400 --frames 5 --breathing on --mag-min -0.7 --mag-max -0.5 --ref-frame 0 --no-tiff", false,
         "frame_000_stacked.png", true},
    };
    for (size_t i = GetParam().first; i < std::min(GetParam().second, std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::unique_ptr<BandStack> band;
        std::unique_ptr<StackFolder> generated;
        const StackgenStack* stack = nullptr;
        std::string folderPath;
        std::vector<std::shared_ptr<CPB_DS_Item>> items;
        std::shared_ptr<CPB_DataSourceFile> source;
        if (c.stackgen) {
            std::string why;
            stack = stackgenStack(c.stackgen, &why);
            if (!stack)
                GTEST_SKIP() << why;
            generated = std::make_unique<StackFolder>(*stack);
            folderPath = generated->folder.path();
            items = generated->items();
            source = generated->source;
        } else {
            band = std::make_unique<BandStack>();
            ASSERT_TRUE(band->make(600, 400, std::vector<double>(5, 1.0), c.bandDown)) << "ImageMagick's convert";
            folderPath = band->folder.path();
            source = folderSource(folderPath);
            items = albumItems(source->rootAlbum());
        }
        const std::vector<std::string> before = namesIn(folderPath);
        auto browser = std::make_shared<RecordingBrowser>();
        const auto operation = stackingFor(browser);
        browser->select(items);
        Balloons balloons;
        ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
        EXPECT_EQ(balloons.texts, std::vector<std::string>{});
        const CString saved = operation->lastResultPath();
        ASSERT_FALSE(saved.isEmpty());
        EXPECT_EQ(fs::path(saved.toStdString()).filename().string(), c.result);
        EXPECT_EQ(namesIn(folderPath).size(), before.size() + 1);
        EXPECT_TRUE(browser->photoViewShown);
        ZQImage result;
        ASSERT_TRUE(readImage(saved.toStdString(), result, false, false));
        if (stack) {
            const double merged = psnrAgainstTruth(*stack, result);
            const double engine = enginePsnr(*stack, *generated, true, c.turnedRound);
            RecordProperty(std::string("psnr_") + c.name, std::to_string(merged));
            EXPECT_NEAR(merged, engine, 0.05) << "the engine alone in the right order";
        } else {
            // Sharp where every frame is blurred but for its band: the photo itself.
            ZQImage sharp, frame;
            ASSERT_TRUE(readImage(band->work / "sharp.png", sharp, false, false));
            ASSERT_TRUE(readImage(band->folder / "frame_0.jpg", frame, false, false));
            const double merged = psnr(result, sharp);
            RecordProperty(std::string("psnr_") + c.name, std::to_string(merged));
            EXPECT_GE(merged, psnr(frame, sharp) + 6.0);
        }
    }
}

// A stack whose middle frame is magnified against both ends runs the wrong way in either
// order: after the turned-round run meets it too, the message says so, nothing is saved,
// and the photo view keeps the partial result (the first frame merged), not a black one.
TEST(FocusStackingDirection, StackWrongBothWaysSaysSoAndKeepsThePartialResult)
{
    BandStack band;
    ASSERT_TRUE(band.make(600, 400, {1.0, 1.02, 1.0}, true)) << "ImageMagick's convert";
    const auto source = folderSource(band.folder.path());
    auto browser = std::make_shared<RecordingBrowser>();
    const auto operation = stackingFor(browser);
    browser->select(albumItems(source->rootAlbum()));
    Balloons balloons;
    ASSERT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    EXPECT_EQ(balloons.texts, std::vector<std::string>{"CC_Stacking_Direction_Mismatch"});
    EXPECT_TRUE(operation->lastResultPath().isEmpty());
    EXPECT_EQ(namesIn(band.folder.path()), band.frameNames) << "nothing written";
    EXPECT_TRUE(browser->photoViewShown) << "the partial result stays in view";
    ZQImage first;
    ASSERT_TRUE(readImage(band.folder / "frame_0.jpg", first, false, false));
    const double shown = psnr(browser->lastImage, first);
    RecordProperty("psnr_partial", std::to_string(shown));
    EXPECT_GE(shown, 30.0) << "the view shows the first frame merged";
}

namespace {

// The frames of a generated stack copied into a folder of their own, under their own names
// or each under the name of its counterpart from the other end (the same stack the other
// way round).
std::unique_ptr<TreeFolder> copiedFrames(const StackgenStack& stack, bool reversed)
{
    auto folder = std::make_unique<TreeFolder>();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(stack.dir + "/jpg"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (size_t k = 0; k < names.size(); ++k)
        fs::copy_file(stack.dir + "/jpg/" + names[k], *folder / names[reversed ? names.size() - 1 - k : k]);
    return folder;
}

// The operation run on every image of a folder: the saved file's name (empty when none)
// and its PSNR against the stack's truth, and the balloons shown.
struct FolderMerge
{
    std::string file;
    double psnr = std::nan("");
    std::vector<std::string> balloons;
};

FolderMerge mergeFolder(const StackgenStack& stack, const std::string& folder)
{
    FolderMerge merge;
    const auto source = folderSource(folder);
    auto browser = std::make_shared<RecordingBrowser>();
    const auto operation = stackingFor(browser);
    browser->select(albumItems(source->rootAlbum()));
    Balloons balloons;
    EXPECT_TRUE(runUntilFinished(*operation, [&] { return operation->start(); }));
    merge.balloons = balloons.texts;
    const CString saved = operation->lastResultPath();
    ZQImage result;
    if (!saved.isEmpty() && readImage(saved.toStdString(), result, false, false)) {
        merge.file = fs::path(saved.toStdString()).filename().string();
        merge.psnr = psnrAgainstTruth(stack, result);
    }
    return merge;
}

} // namespace

// Ten frames whose magnification grows by the same small step each (0.05 to 0.30 % a frame:
// the smaller steps lie within what the alignment can tell apart from one frame to the
// next, the whole stack does not), and a still stack, given the way the operation stacks
// them and the other way round (the same frames under each other's names). The reversed
// stack is found reversed over the whole stack, turned round and merged as the right-way
// one is: both files score alike against the sharp truth, and nothing is said.
TEST_P(FocusStackingReversedCases, ReversedStackOfSmallStepsIsTurnedRoundAndMergedAsTheRightWayOne)
{
    struct Case
    {
        const char* name;
        const char* stackgen;
        bool breathing;
    } cases[] = {
        {"0.05 % a frame", "--breathing on --mag-min 0.05 --mag-max 0.05", true},
        {"0.10 % a frame", "--breathing on --mag-min 0.10 --mag-max 0.10", true},
        {"0.15 % a frame", "--breathing on --mag-min 0.15 --mag-max 0.15", true},
        {"0.30 % a frame", "--breathing on --mag-min 0.30 --mag-max 0.30", true},
        {"still", "--breathing off", false},
    };
    for (size_t i = GetParam().first; i < std::min(GetParam().second, std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string why;
        // The truth lies in the geometry of the last frame, the most magnified one: the one
        // the operation stacks first.
        const StackgenStack* stack = stackgenStack(
            std::string("--width 600 --height 400 --frames 10 ") + c.stackgen + " --ref-frame 9 --no-tiff", &why);
        if (!stack)
            GTEST_SKIP() << why;
        FolderMerge merges[2];
        for (const bool reversed : {false, true}) {
            const std::unique_ptr<TreeFolder> folder = copiedFrames(*stack, reversed);
            FolderMerge& merge = merges[reversed ? 1 : 0];
            merge = mergeFolder(*stack, folder->path());
            EXPECT_EQ(merge.balloons, std::vector<std::string>{}) << (reversed ? "reversed" : "right way");
            // A breathing stack found reversed is stacked from its first name.
            EXPECT_EQ(merge.file, reversed && c.breathing ? "frame_000_stacked.png" : "frame_009_stacked.png");
            RecordProperty(std::string("psnr_") + c.name + (reversed ? "_reversed" : "_right_way"),
                           std::to_string(merge.psnr));
        }
        EXPECT_GE(merges[0].psnr, 30.0) << "the right-way merge";
        // A still stack has no direction to find: the other way round it is merged in the
        // other order of focus, which the depth map takes a little differently.
        EXPECT_NEAR(merges[1].psnr, merges[0].psnr, c.breathing ? 0.5 : 1.0) << "the reversed stack merged otherwise";
    }
}

// Both tests have five cases; each instantiation runs one.
INSTANTIATE_TEST_SUITE_P(Case1, FocusStackingDirectionCases, ::testing::Values(std::make_pair(size_t(0), size_t(1))));
INSTANTIATE_TEST_SUITE_P(Case2, FocusStackingDirectionCases, ::testing::Values(std::make_pair(size_t(1), size_t(2))));
INSTANTIATE_TEST_SUITE_P(Case3, FocusStackingDirectionCases, ::testing::Values(std::make_pair(size_t(2), size_t(3))));
INSTANTIATE_TEST_SUITE_P(Case4, FocusStackingDirectionCases, ::testing::Values(std::make_pair(size_t(3), size_t(4))));
INSTANTIATE_TEST_SUITE_P(Case5, FocusStackingDirectionCases, ::testing::Values(std::make_pair(size_t(4), size_t(5))));
INSTANTIATE_TEST_SUITE_P(Case1, FocusStackingReversedCases, ::testing::Values(std::make_pair(size_t(0), size_t(1))));
INSTANTIATE_TEST_SUITE_P(Case2, FocusStackingReversedCases, ::testing::Values(std::make_pair(size_t(1), size_t(2))));
INSTANTIATE_TEST_SUITE_P(Case3, FocusStackingReversedCases, ::testing::Values(std::make_pair(size_t(2), size_t(3))));
INSTANTIATE_TEST_SUITE_P(Case4, FocusStackingReversedCases, ::testing::Values(std::make_pair(size_t(3), size_t(4))));
INSTANTIATE_TEST_SUITE_P(Case5, FocusStackingReversedCases, ::testing::Values(std::make_pair(size_t(4), size_t(5))));
