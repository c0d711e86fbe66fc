// The Nikon live-view frame reader: both header layouts around real JPEG pictures that
// come out whole and decode, the fields of the information block, the model table, and
// objects whose header is cut short, claims more than the object holds, or whose length
// would wrap.
#include "ptp/cptpliveview.h"

#include "cameramodel.h"
#include "support/jpegtools.h"
#include "support/nikonlvframes.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qrtest;

namespace {

NikonLvBlock sampleBlock()
{
    NikonLvBlock b;
    b.picWidth = 6016;
    b.picHeight = 4016;
    b.areaWidth = 640;
    b.areaHeight = 428;
    b.frameWidth = 752;
    b.frameHeight = 502;
    b.x = 3008;
    b.y = 2008;
    b.rotation = 2;
    b.focusDriving = 1;
    return b;
}

struct Parsed
{
    bool valid = false;
    CCameraLV::LiveViewInfo info;
    uint32_t header = 0;
    CSize pic;
    CSize area;
    CSize frame;
    CPoint pos;
};

Parsed parse(int32_t model, const std::vector<uint8_t>& object)
{
    CPTPNikonLiveView reader(model);
    reader.assignLvObject(lvBytes(object));
    Parsed p;
    p.valid = reader.headerValid();
    reader.makeLvInfo(p.info);
    p.header = reader.lvHeaderSize();
    p.pic = reader.picSize();
    p.area = reader.displayAreaSize();
    p.frame = reader.frameSize();
    p.pos = reader.zoomPos();
    return p;
}

void expectSampleFields(const Parsed& p)
{
    EXPECT_EQ(p.pic.width(), 6016);
    EXPECT_EQ(p.pic.height(), 4016);
    EXPECT_EQ(p.area.width(), 640);
    EXPECT_EQ(p.area.height(), 428);
    EXPECT_EQ(p.frame.width(), 752);
    EXPECT_EQ(p.frame.height(), 502);
    EXPECT_EQ(p.pos.x_sc(), 3008);
    EXPECT_EQ(p.pos.y_sc(), 2008);
    EXPECT_EQ(p.info.rotation, CCameraLV::rt90);
    EXPECT_TRUE(p.info.focusDriving);
    EXPECT_EQ(p.info.frameFormat, 0u);
}

} // namespace

TEST(NikonLvModels, LayoutAndHeaderSizeFollowTheModel)
{
    struct Case
    {
        int32_t model;
        bool old;
        uint32_t header;
    };
    const Case cases[] = {
        {cmNikonD90, true, 128},   {cmNikonD5000, true, 128}, {cmNikonD3s, true, 128},  {cmNikonD300, true, 64},
        {cmNikonD300s, true, 64},  {cmNikonD700, true, 64},   {cmNikonD3, true, 64},    {cmNikonD3x, true, 64},
        {cmNikonD5100, true, 384}, {cmNikonD7000, true, 384}, {cmNikonD800, true, 384}, {cmNikonD4, true, 384},
        {27, true, 384},           {cmNikonD5200, false, 0},  {cmNikonD4s, false, 0},   {cmNikonD810, false, 0},
        {cmNikonD850, false, 0},   {cmNikonD500, false, 0},   {cmNikonUnknown, false, 0}, {72, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(CPTPNikonLiveView::usesOldLayout(c.model), c.old);
        EXPECT_EQ(CPTPNikonLiveView::fixedHeaderSize(c.model), c.header);
        CPTPNikonLiveView reader(c.model);
        EXPECT_EQ(reader.oldLayout(), c.old);
        EXPECT_EQ(reader.lvHeaderSize(), c.header);
    }
}

TEST(NikonLvFrames, RealJpegComesOutWholeAndDecodesInBothLayouts)
{
    if (!JpegTools::available()) {
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    }
    JpegTools tools;
    const std::vector<uint8_t> jpeg = tools.makeJpeg(640, 424);
    ASSERT_GT(jpeg.size(), 1000u);
    const std::vector<uint8_t> pixels = tools.decode(jpeg);
    ASSERT_FALSE(pixels.empty());

    struct Case
    {
        const char* name;
        int32_t model;
        std::vector<uint8_t> object;
        uint32_t header;
    };
    const NikonLvBlock b = sampleBlock();
    const Case cases[] = {
        {"D300, 64-byte header", cmNikonD300, nikonOldFrame(b, 64, jpeg), 64},
        {"D90, 128-byte header", cmNikonD90, nikonOldFrame(b, 128, jpeg), 128},
        {"D7000, 384-byte header", cmNikonD7000, nikonOldFrame(b, 384, jpeg), 384},
        {"D850, length 00 00 01 F8", cmNikonD850, nikonNewFrame(b, 0x1F8, jpeg), 512},
        {"D5300, length 00 00 00 F8", cmNikonD5300, nikonNewFrame(b, 0xF8, jpeg), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.model, c.object);
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(p.header, c.header);
        expectSampleFields(p);
        const std::vector<uint8_t> picture = lvVector(p.info.image);
        ASSERT_EQ(picture.size(), jpeg.size());
        EXPECT_TRUE(picture == jpeg);
        EXPECT_TRUE(tools.decode(picture) == pixels);
    }
}

TEST(NikonLvFrames, NewLayoutReadsTheBlockFromByteEight)
{
    // 00 00 01 F8: 8 + 504 header bytes; the picture width sits in bytes 12-13.
    std::vector<uint8_t> object = nikonNewFrame(sampleBlock(), 0x1F8, {0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_EQ(object[0], 0x00);
    ASSERT_EQ(object[3], 0xF8);
    object[12] = 0x12;
    object[13] = 0x34;
    const Parsed p = parse(cmNikonD850, object);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.header, 512u);
    EXPECT_EQ(p.pic.width(), 0x1234);
    EXPECT_EQ(lvVector(p.info.image), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST(NikonLvFrames, RotationAndFocusBytes)
{
    struct Case
    {
        uint8_t rotation;
        uint8_t focus;
        CCameraLV::Rotation wantRotation;
        bool wantFocus;
    };
    const Case cases[] = {
        {0, 0, CCameraLV::rtNone, false}, {1, 1, CCameraLV::rt270, true}, {2, 0, CCameraLV::rt90, false},
        {3, 2, CCameraLV::rtNone, false}, {0xFF, 0xFF, CCameraLV::rtNone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rotation) * 1000 + c.focus);
        NikonLvBlock b = sampleBlock();
        b.rotation = c.rotation;
        b.focusDriving = c.focus;
        const Parsed p = parse(cmNikonD300, nikonOldFrame(b, 64, {1, 2, 3}));
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(p.info.rotation, c.wantRotation);
        EXPECT_EQ(p.info.focusDriving, c.wantFocus);
    }
}

TEST(NikonLvFrames, PictureIsWhatFollowsTheHeader)
{
    // A D300 object of 64 + n bytes gives an n-byte picture; one of exactly 64 an empty one.
    for (size_t n : {size_t(0), size_t(1), size_t(5000)}) {
        std::vector<uint8_t> picture(n);
        for (size_t i = 0; i < n; ++i) {
            picture[i] = uint8_t(i * 7 + 1);
        }
        const Parsed p = parse(cmNikonD300, nikonOldFrame(sampleBlock(), 64, picture));
        ASSERT_TRUE(p.valid);
        EXPECT_EQ(lvVector(p.info.image), picture);
    }
}

TEST(NikonLvFrames, FramesThatDoNotHoldTheirHeaderAreDroppedWithALogLine)
{
    const std::vector<uint8_t> full = nikonNewFrame(sampleBlock(), 0x1F8, std::vector<uint8_t>(100, 0x55));
    struct Case
    {
        const char* name;
        int32_t model;
        std::vector<uint8_t> object;
    };
    auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> v = full;
        v[0] = uint8_t(length >> 24);
        v[1] = uint8_t(length >> 16);
        v[2] = uint8_t(length >> 8);
        v[3] = uint8_t(length);
        return v;
    };
    const Case cases[] = {
        {"old layout cut inside its header", cmNikonD300, std::vector<uint8_t>(full.begin(), full.begin() + 40)},
        {"old layout cut inside its block", cmNikonD7000, std::vector<uint8_t>(full.begin(), full.begin() + 20)},
        {"new layout cut inside its length", cmNikonD850, {0x00, 0x00, 0x01}},
        {"new layout cut inside its header", cmNikonD850, std::vector<uint8_t>(full.begin(), full.begin() + 300)},
        {"new layout cut inside its block", cmNikonD850, std::vector<uint8_t>(full.begin(), full.begin() + 30)},
        {"length larger than the object", cmNikonD850, withLength(uint32_t(full.size()))},
        {"length that wraps 32 bits with the prefix", cmNikonD850, withLength(0xFFFFFFF8u)},
        {"length that wraps to a small header", cmNikonD850, withLength(0xFFFFFFFFu)},
        {"header too small for the block", cmNikonD850, withLength(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtpLogCapture log;
        const Parsed p = parse(c.model, c.object);
        EXPECT_FALSE(p.valid);
        EXPECT_TRUE(p.info.image.isEmpty());
        EXPECT_EQ(p.info.rotation, CCameraLV::rtNone);
        EXPECT_TRUE(log.contains({"CPTPNikonLiveView::parseLvInfo", "dropped"}));
    }
}

TEST(NikonLvFrames, LengthThatFillsTheObjectExactlyGivesAnEmptyPicture)
{
    std::vector<uint8_t> object = nikonNewFrame(sampleBlock(), 0x40, {});
    const Parsed p = parse(cmNikonD850, object);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.header, 0x48u);
    EXPECT_TRUE(p.info.image.isEmpty());
}

TEST(NikonLvFrames, EmptyObjectLeavesTheRecordAlone)
{
    CPTPNikonLiveView reader(cmNikonD300);
    PtpLogCapture log;
    reader.assignLvObject(CByteArray());
    CCameraLV::LiveViewInfo info;
    info.rotation = CCameraLV::rt180;
    info.frameFormat = 7;
    reader.makeLvInfo(info);
    EXPECT_TRUE(info.image.isEmpty());
    EXPECT_EQ(info.rotation, CCameraLV::rt180);
    EXPECT_EQ(info.frameFormat, 7u);
}

TEST(NikonLvFrames, ReaderWithoutACameraComputesTheHeaderAndReportsIt)
{
    PtpLogCapture log;
    CPTPNikonLiveView reader{std::shared_ptr<CCameraPtp>()};
    EXPECT_TRUE(reader.oldLayout());
    EXPECT_EQ(reader.lvHeaderSize(), 0u);
    reader.assignLvObject(lvBytes(nikonNewFrame(sampleBlock(), 0x1F8, {9, 8, 7})));
    EXPECT_TRUE(log.contains({"!m_bOldLiveViewDataFormat"}));
    EXPECT_EQ(reader.lvHeaderSize(), 512u);
    CCameraLV::LiveViewInfo info;
    reader.makeLvInfo(info);
    EXPECT_EQ(lvVector(info.image), (std::vector<uint8_t>{9, 8, 7}));
}

TEST(NikonLvFrames, PictureFromARealCameraSurvivesTheFrame)
{
    // The JPEG of a real camera's live-view answer (the first record of the EOS viewfinder
    // capture: u32 length, u32 type 1, then the picture), carried in a Nikon frame.
    const std::string dir = ptpcaptures::folder();
    if (dir.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures not found";
    }
    if (!JpegTools::available()) {
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    }
    const std::vector<uint8_t> capture = ptpcaptures::readFile(dir + "/canon-eos-viewfinder-data.bin");
    ASSERT_GT(capture.size(), 8u);
    const uint32_t length = uint32_t(capture[0]) | uint32_t(capture[1]) << 8 | uint32_t(capture[2]) << 16 |
                            uint32_t(capture[3]) << 24;
    ASSERT_EQ(length, 464126u);
    ASSERT_LE(size_t(length), capture.size());
    const std::vector<uint8_t> jpeg(capture.begin() + 8, capture.begin() + length);
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);

    JpegTools tools;
    const std::vector<uint8_t> pixels = tools.decode(jpeg);
    ASSERT_FALSE(pixels.empty());
    const Parsed p = parse(cmNikonD810, nikonNewFrame(sampleBlock(), 0x1F8, jpeg));
    ASSERT_TRUE(p.valid);
    EXPECT_TRUE(lvVector(p.info.image) == jpeg);
    EXPECT_TRUE(tools.decode(lvVector(p.info.image)) == pixels);
}

TEST(NikonLvFrames, AReaderGivenAnotherObjectReadsItsOwnLength)
{
    CPTPNikonLiveView reader{int32_t(cmNikonD850)};
    reader.assignLvObject(lvBytes(nikonNewFrame(sampleBlock(), 0x1F8, {1, 2})));
    ASSERT_EQ(reader.lvHeaderSize(), 512u);
    reader.assignLvObject(lvBytes(nikonNewFrame(sampleBlock(), 0x40, {3, 4, 5})));
    ASSERT_TRUE(reader.headerValid());
    EXPECT_EQ(reader.lvHeaderSize(), 0x48u);
    CCameraLV::LiveViewInfo info;
    reader.makeLvInfo(info);
    EXPECT_EQ(lvVector(info.image), (std::vector<uint8_t>{3, 4, 5}));
}
