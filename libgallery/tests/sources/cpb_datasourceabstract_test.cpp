#include "sources/cpb_datasourceabstract.h"

#include "support/logcapture.h"
#include "support/sourcetest.h"

#include "io/cfile.h"
#include "io/cmemorydevice.h"

#include <gtest/gtest.h>

namespace {

class PlainSource : public CPB_DataSourceAbstract
{
};

TEST(DataSourceBase, ScaleFactorFollowsTheLongerSide)
{
    const std::pair<CSizex<int>, int> cases[] = {
        {{0, 100}, 1},    {{100, 0}, 1},     {{2999, 10}, 1},   {{10, 3000}, 2},   {{6999, 10}, 2},
        {{7000, 10}, 4},  {{14999, 10}, 4},  {{15000, 10}, 8},  {{16999, 10}, 8},  {{100000, 10}, 8},
        {{-5, 4000}, 1},
    };
    for (const auto& [size, factor] : cases)
        EXPECT_EQ(CPB_DataSourceAbstract::jpegScaleFactor(size), factor) << size.width() << "x" << size.height();
}

TEST(DataSourceBase, WriteIdsAreReusedLastInFirstOut)
{
    auto source = std::make_shared<PlainSource>();
    EXPECT_EQ(source->allocWriteFileId(), 0u);
    EXPECT_EQ(source->allocWriteFileId(), 1u);
    EXPECT_EQ(source->allocWriteFileId(), 2u);
    source->freeWriteFileId(1);
    source->freeWriteFileId(2);
    EXPECT_EQ(source->allocWriteFileId(), 2u);
    EXPECT_EQ(source->allocWriteFileId(), 1u);
    EXPECT_EQ(source->allocWriteFileId(), 3u);
}

TEST(DataSourceBase, TheBaseAnswersEveryOperationWithItsDefault)
{
    auto source = std::make_shared<PlainSource>();
    source->init();
    const auto root = source->rootAlbum();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->dataSource(), source);
    EXPECT_EQ(root->albumId(), CPB_DS_Album::kNoId);
    EXPECT_EQ(source->name(), CString("Abstract"));
    EXPECT_TRUE(source->icon().isEmpty());
    EXPECT_EQ(source->iconColor(), CColorf(1, 1, 1, 1));
    EXPECT_EQ(source->startWriteFile(root, CString("a.jpg")), CPB_DataSourceAbstract::kNoWrite);
    EXPECT_FALSE(source->writePartOfFile(0, CByteArray("ab", 2)));
    EXPECT_FALSE(source->finishWriteFile(0));
    source->cancelWriteFile(0);
    EXPECT_FALSE(source->canCreateSystemAlbum(root, CString()));
    EXPECT_EQ(source->createSystemAlbum(root, CString("x")), nullptr);
    EXPECT_EQ(source->moveUp(), nullptr);
    EXPECT_TRUE(source->canMoveUp());
    EXPECT_TRUE(source->isEnabled());
    EXPECT_FALSE(source->canImportPhotosIntoAlbum(root));
    EXPECT_FALSE(source->canImportAlbumsIntoAlbum(root));
    EXPECT_FALSE(source->fileInParts(std::weak_ptr<CPB_DS_Item>(), {}));

    // Not held by a shared pointer: the root album has no source.
    PlainSource loose;
    loose.init();
    EXPECT_EQ(loose.rootAlbum()->dataSource(), nullptr);
}

TEST(DataSourceBase, PathIdsAreTheHashUnlessAnotherPathHoldsIt)
{
    auto source = std::make_shared<PlainSource>();
    const auto [first, second] = gallerytest::collidingNames("/p", "f");
    const CString a("/p/" + first);
    const CString b("/p/" + second);
    EXPECT_EQ(source->pathId(a), a.hash());
    const uint32_t idB = source->pathId(b);
    EXPECT_NE(idB, a.hash());
    EXPECT_EQ(source->pathId(b), idB);
    EXPECT_EQ(source->pathId(a), a.hash());
}

TEST(DataSourceDecode, JpegsAreDecodedAtTheirScaleAndLogged)
{
    gallerytest::TreeFolder folder;
    const std::string wide = gallerytest::makeJpeg(folder / "wide.jpg", 3000, 16);
    ASSERT_FALSE(wide.empty()) << "ImageMagick's convert is needed";
    struct Case
    {
        int scale;
        CSizex<int> expected;
        const char* logged;
    };
    const Case cases[] = {
        {0, {1500, 8}, "Loading {3000, 16} JPEG with scale 2 , resulting in {1500, 8}"},
        {1, {3000, 16}, "Loading {3000, 16} JPEG with scale 1 , resulting in {3000, 16}"},
        {4, {750, 4}, "Loading {3000, 16} JPEG with scale 4 , resulting in {750, 4}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        LogCapture log;
        CFile file{CString(wide)};
        ASSERT_TRUE(file.open(CIODevice::ReadOnly));
        int reports = 0;
        const ZQImageFile image = CPB_DataSourceAbstract::loadImageFromData(
            file, c.scale, CImageLoader::lfProgress, [&](float) { ++reports; });
        ASSERT_TRUE(image.isCreated());
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_GT(reports, 0);
        EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines().front());
        EXPECT_TRUE(log.contains("Loaded in "));
    }
}

TEST(DataSourceDecode, OtherFormatsAreDecodedWholeAndFailuresAreEmpty)
{
    gallerytest::TreeFolder folder;
    ASSERT_TRUE(gallerytest::runProgram("convert", {"-size", "3100x20", "xc:red", folder / "big.png"}));
    {
        LogCapture log;
        CFile file{CString(folder / "big.png")};
        ASSERT_TRUE(file.open(CIODevice::ReadOnly));
        const ZQImageFile image =
            CPB_DataSourceAbstract::loadImageFromData(file, 0, CImageLoader::lfProgress, {}); // empty progress
        ASSERT_TRUE(image.isCreated());
        EXPECT_EQ(image.size(), CSizex<int>(3100, 20));
        EXPECT_FALSE(log.contains("JPEG with scale"));
    }
    const std::string jpeg = gallerytest::makeJpeg(folder / "cut.jpg", 64, 48);
    ASSERT_FALSE(jpeg.empty());
    const std::string bytes = gallerytest::readBytes(jpeg);
    for (const std::string& broken : {bytes.substr(0, bytes.size() / 3), std::string("not an image at all")}) {
        CByteArrayRef ref(broken.data(), broken.size());
        CMemoryDevice device(&ref);
        EXPECT_FALSE(CPB_DataSourceAbstract::loadImageFromData(device, 1, CImageLoader::lfNone, {}).isCreated());
    }
}

} // namespace
