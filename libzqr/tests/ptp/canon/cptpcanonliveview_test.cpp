// The Canon viewfinder-block parser: records cut by their lengths, the picture, zoom and
// zoom position, malformed lengths, and the real viewfinder answer of an EOS body.
#include "ptp/canon/cptpcanonliveview.h"

#include "support/canonlvblocks.h"
#include "support/ptpbytes.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"
#include "ptp/ccameraptp.h"
#include "qrtestpaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {


using canonlv::record;
using canonlv::u32s;

struct Parsed
{
    std::vector<uint8_t> image;
    bool raw = false;
    int32_t zoom = 0;
    CPoint position;
    CSize display;
    CSize frame;
};

std::vector<uint8_t> lvBytesOf(const CCameraLV::LiveViewInfo& info)
{
    const auto* bytes = static_cast<const uint8_t*>(info.image.getData());
    return std::vector<uint8_t>(bytes, bytes + info.image.getSize());
}

Parsed parse(const std::vector<uint8_t>& block, CSize picSize = CSize(6000, 4000))
{
    CPtpCanonLiveView parser(picSize, CCameraLV::rtNone);
    parser.assignLvObject(block.empty() ? CByteArray() : CByteArray(block.data(), block.size()));
    Parsed p;
    CCameraLV::LiveViewInfo info;
    parser.makeLvInfo(info);
    p.image = lvBytesOf(info);
    p.raw = info.frameFormat == 1;
    p.zoom = parser.zoomFactor();
    p.position = parser.zoomPos();
    p.display = parser.displayAreaSize();
    p.frame = parser.frameSize();
    return p;
}

} // namespace

TEST(CanonViewfinderBlock, PictureAndEndRecord)
{
    std::vector<uint8_t> jpeg(992);
    for (size_t i = 0; i < jpeg.size(); ++i) {
        jpeg[i] = uint8_t(i * 7);
    }
    PtpBytes b;
    record(b, 1, jpeg);
    record(b, 0, {});
    ASSERT_EQ(b.bytes().size(), 1008u);
    const Parsed p = parse(b.bytes());
    EXPECT_EQ(p.image, jpeg);
    EXPECT_FALSE(p.raw);
    EXPECT_EQ(p.zoom, 0);
}

TEST(CanonViewfinderBlock, RecordEndingExactlyAtTheBlockEndIsUsed)
{
    PtpBytes b;
    record(b, 1, {0xFF, 0xD8, 1, 2, 0xFF, 0xD9});
    EXPECT_EQ(parse(b.bytes()).image, (std::vector<uint8_t>{0xFF, 0xD8, 1, 2, 0xFF, 0xD9}));
    // The last of several pictures wins; the raw form sets the flag.
    PtpBytes two;
    record(two, 1, {1, 2});
    record(two, 9, {3, 4, 5});
    const Parsed p = parse(two.bytes());
    EXPECT_EQ(p.image, (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_TRUE(p.raw);
}

TEST(CanonViewfinderBlock, ZoomAndPosition)
{
    const struct
    {
        uint32_t zoom;
        CSize display;
        CSize frame;
    } cases[] = {
        {5, CSize(1200, 800), CSize(240, 160)},
        {1, CSize(6000, 4000), CSize(1200, 800)},
        {10, CSize(1200, 800), CSize(240, 160)},
    };
    for (const auto& c : cases) {
        PtpBytes b;
        record(b, 4, u32s({c.zoom}));
        record(b, 5, u32s({100, 200}));
        record(b, 3, {9, 9, 9, 9});
        record(b, 0, {});
        const Parsed p = parse(b.bytes());
        EXPECT_EQ(p.zoom, int32_t(c.zoom));
        EXPECT_EQ(p.display, c.display) << c.zoom;
        EXPECT_EQ(p.frame, c.frame) << c.zoom;
        EXPECT_EQ(p.position, CPoint(100, 200));
        EXPECT_TRUE(p.image.empty());
    }
}

TEST(CanonViewfinderBlock, MalformedBlocksEndTheParseKeepingWhatWasRead)
{
    const struct
    {
        const char* name;
        std::vector<uint8_t> block;
        size_t imageSize;
        int32_t zoom;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"short header", {12, 0, 0}, 0, 0},
        // A length below the header ends the parse.
        {"length below header", PtpBytes().u32(4).u32(1).u32(0).bytes(), 0, 0},
        // A length past the block: the record is not used.
        {"length past block", PtpBytes().u32(100).u32(1).u32(0).bytes(), 0, 0},
        // A huge length never wraps the position around.
        {"huge length", PtpBytes().u32(12).u32(4).u32(5).u32(0xFFFFFFFF).u32(1).bytes(), 0, 5},
        // A zoom record too short for its value changes nothing.
        {"short zoom", PtpBytes().u32(8).u32(4).u32(8).u32(0).bytes(), 0, 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.block);
        EXPECT_EQ(p.image.size(), c.imageSize) << c.name;
        EXPECT_EQ(p.zoom, c.zoom) << c.name;
    }
}

TEST(CanonViewfinderBlock, WithoutACanonCameraTheFrameHasNoGeometryOrRotation)
{
    PtpLogCapture log;
    // Read through the frame-parser interface, as the live view does.
    std::unique_ptr<CPTPLiveView> parser = std::make_unique<CPtpCanonLiveView>(std::make_shared<CCameraPtp>());
    PtpBytes b;
    record(b, 4, u32s({5}));
    record(b, 1, {0xFF, 0xD8, 0xFF, 0xD9});
    record(b, 0, {});
    parser->assignLvObject(CByteArray(b.bytes().data(), b.bytes().size()));
    EXPECT_TRUE(log.contains({"camera && camera->isCanon()"}));
    EXPECT_TRUE(log.contains({"camera.get()"}));
    EXPECT_EQ(parser->rotation(), CCameraLV::rtNone);
    EXPECT_EQ(parser->zoom(), 5u);
    EXPECT_EQ(parser->picSize(), CSize(0, 0));
    EXPECT_EQ(parser->displayAreaSize(), CSize(0, 0));
    EXPECT_EQ(parser->lvHeaderSize(), 8u);
    CCameraLV::LiveViewInfo info;
    info.rotation = CCameraLV::rt180;
    parser->makeLvInfo(info);
    EXPECT_EQ(lvBytesOf(info), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
    // The rotation is the caller's to set.
    EXPECT_EQ(info.rotation, CCameraLV::rt180);
}

TEST(CanonViewfinderBlock, RealViewfinderAnswerGivesAPictureDjpegDecodes)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real viewfinder answer not checked";
    }
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "djpeg missing";
    }
    const std::vector<uint8_t> answer = ptpcaptures::readFile(folder + "/canon-eos-viewfinder-data.bin");
    ASSERT_GE(answer.size(), 464126u);
    CPtpCanonLiveView parser(CSize(5184, 3456), CCameraLV::rtNone);
    parser.assignLvObject(CByteArray(answer.data(), answer.size()));
    CCameraLV::LiveViewInfo info;
    parser.makeLvInfo(info);
    ASSERT_EQ(info.image.getSize(), 464126u - 8);
    const auto* jpeg = static_cast<const uint8_t*>(info.image.getData());
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[info.image.getSize() - 2], 0xFF);
    EXPECT_EQ(jpeg[info.image.getSize() - 1], 0xD9);
    EXPECT_EQ(info.frameFormat, 0u);
    // Every record up to the end record was read, the histogram and the rest skipped.
    EXPECT_GE(parser.recordsRead(), 10u);
    EXPECT_EQ(parser.zoomFactor(), 1);

    const std::string path = testpaths::makeTempFile("qr-canon-lv-");
    ASSERT_FALSE(path.empty());
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, jpeg, info.image.getSize()), ssize_t(info.image.getSize()));
    close(fd);
    const int rc = std::system((std::string("djpeg -outfile /dev/null ") + path + " 2>/dev/null").c_str());
    std::remove(path.c_str());
    EXPECT_EQ(rc, 0);
}
