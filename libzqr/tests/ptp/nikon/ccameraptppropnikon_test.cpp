// The Nikon property family on the scripted camera: zoom, ISO, colour temperature, meter,
// drive-mode and exposure-simulation labels, the dial-locked aperture write, and the image
// quality list with its two writes.
#include "ptp/nikon/ccameraptppropnikon.h"

#include "support/nikoncamerafixture.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

std::vector<uint8_t> stringListDesc(uint16_t code, const std::string& current, const std::vector<std::string>& values)
{
    PtpBytes b;
    b.u16(code).u16(0xFFFF).u8(1).str(current).str(current).u8(2).u16(uint16_t(values.size()));
    for (const auto& v : values) {
        b.str(v);
    }
    return b.bytes();
}

std::vector<uint8_t> byteListDesc(uint16_t code, uint8_t current, const std::vector<uint8_t>& values)
{
    PtpBytes b;
    b.u16(code).u16(0x0002).u8(1).u8(current).u8(current).u8(2).u16(uint16_t(values.size()));
    for (uint8_t v : values) {
        b.u8(v);
    }
    return b.bytes();
}

class NikonProps : public NikonCameraTest
{
protected:
    void SetUp() override
    {
        NikonCameraTest::SetUp();
        build(cmNikonD750);
    }

    void cameraReports(uint16_t code, const std::vector<uint8_t>& desc)
    {
        Answer a;
        a.data = desc;
        transport->setPropAnswer(code, a);
    }

    // The camera's image sizes and compressions, read as the camera reports them.
    void qualitySettings(uint8_t compression, const std::string& size)
    {
        cameraReports(0x5004, byteListDesc(0x5004, compression, {0, 1, 2, 4, 7}));
        cameraReports(0x5003, stringListDesc(0x5003, size, {"6000x4000", "4496x3000", "2992x2000"}));
    }

    std::shared_ptr<CPtpPropNikonImageQuality> quality()
    {
        return std::dynamic_pointer_cast<CPtpPropNikonImageQuality>(camera->property(ptImageQuality));
    }

    std::vector<std::pair<uint16_t, uint32_t>> traffic(size_t from) const
    {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        const auto& r = transport->requests();
        for (size_t i = from; i < r.size(); ++i) {
            out.emplace_back(r[i].code, r[i].params.empty() ? 0 : r[i].params[0]);
        }
        return out;
    }
};

using Traffic = std::vector<std::pair<uint16_t, uint32_t>>;

} // namespace

TEST_F(NikonProps, QualityListIsCompressionTimesSizeAndFollowsTheCamera)
{
    qualitySettings(2, "2992x2000");
    ptp->readProperty(0x5004, nullptr);
    ptp->readProperty(0x5003, nullptr);
    ASSERT_TRUE(settle());
    auto q = quality();
    const std::vector<std::string> expected = {
        "JPEG Basic Large (6000x4000)", "JPEG Basic Medium (4496x3000)", "JPEG Basic Small (2992x2000)",
        "JPEG Normal Large (6000x4000)", "JPEG Normal Medium (4496x3000)", "JPEG Normal Small (2992x2000)",
        "JPEG Fine Large (6000x4000)", "JPEG Fine Medium (4496x3000)", "JPEG Fine Small (2992x2000)",
        "RAW", "RAW + JPEG Fine Large (6000x4000)", "RAW + JPEG Fine Medium (4496x3000)",
        "RAW + JPEG Fine Small (2992x2000)"};
    ASSERT_EQ(q->numItems(), int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(text(q->itemName(int32_t(i))), expected[i]);
    }
    EXPECT_EQ(q->itemId(0), 0x00000000u);
    EXPECT_EQ(q->itemId(9), 0xFFFF0004u);
    EXPECT_EQ(q->itemId(12), 0x00020007u);
    EXPECT_EQ(text(q->currentItemName()), "JPEG Fine Small (2992x2000)");
    EXPECT_TRUE(q->canWrite());
    EXPECT_EQ(q->itemId(13), 0xFFFFFFFFu);
    EXPECT_EQ(text(q->itemName(-1)), "");

    // The camera changes its compression on its own: one change of the quality; a read
    // that changes nothing, none.
    int changes = 0;
    CSlot s = camera->properties()->signalPropertyChanged().connect(
        std::function<void(enPropType)>([&](enPropType t) { changes += t == ptImageQuality ? 1 : 0; }));
    ptp->readProperty(0x5004, nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes, 0);
    qualitySettings(1, "2992x2000");
    ptp->readProperty(0x5004, nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(text(q->currentItemName()), "JPEG Normal Small (2992x2000)");
}

TEST_F(NikonProps, ImageSizeIsMatchedWholeNotAsPartOfALongerSize)
{
    cameraReports(0x5003, stringListDesc(0x5003, "400x300", {"4400x3000", "400x300"}));
    ptp->readProperty(0x5003, nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(quality()->imageSize()->currentItem(), 1);
    EXPECT_EQ(text(quality()->imageSize()->itemName(0)), "Medium (4400x3000)");
    EXPECT_EQ(text(quality()->imageSize()->itemName(1)), "Small (400x300)");
}

TEST_F(NikonProps, QualityWrites)
{
    struct Case
    {
        const char* what;
        uint32_t id;
        bool secondWriteFails;
        Traffic expected;
        bool succeeds;
    };
    const Case cases[] = {
        {"sized item: both writes succeed", 0x00010001, false,
         {{0x1014, 0x5003}, {0x1016, 0x5004}, {0x1014, 0x5004}, {0x1016, 0x5003}, {0x1014, 0x5003}, {0x1014, 0x5004}},
         true},
        {"RAW alone: compression only", 0xFFFF0004, false, {{0x1016, 0x5004}, {0x1014, 0x5004}}, true},
        {"sized item: the size write fails", 0x00020002, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qualitySettings(2, "2992x2000");
        ptp->readProperty(0x5004, nullptr);
        ptp->readProperty(0x5003, nullptr);
        ASSERT_TRUE(settle());
        program->completions.clear();
        runProgram(0);
        Answer ok;
        Answer busy;
        busy.retCode = 0x2019;
        transport->setDefaultAnswer(0x1016, c.secondWriteFails ? busy : ok);
        if (c.secondWriteFails) {
            transport->queueAnswer(0x1016, ok); // the compression write goes through
        }
        const size_t from = transport->requests().size();
        ASSERT_EQ(quality()->setValue(c.id), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }, 5000));
        EXPECT_EQ(program->completions.size(), 1u);
        EXPECT_EQ(program->completions.front() == 0, c.succeeds);
        if (!c.expected.empty()) {
            EXPECT_EQ(traffic(from), c.expected);
        }
        if (c.id == 0x00010001) {
            const auto& r = transport->requests();
            EXPECT_EQ(r[from + 1].outData, std::vector<uint8_t>{1});
            // "4496x3000" as a PTP string: count with terminator, UTF-16 units, terminator.
            const auto& size = r[from + 3].outData;
            ASSERT_EQ(size.size(), 21u);
            EXPECT_EQ(size[0], 10);
            EXPECT_EQ(size[1], '4');
            EXPECT_EQ(size[2], 0);
        }
        transport->setDefaultAnswer(0x1016, ok);
    }
}

TEST_F(NikonProps, AFailedReadBeforeTheQualityWriteTellsTheProgram)
{
    qualitySettings(2, "2992x2000");
    ptp->readProperty(0x5004, nullptr);
    ptp->readProperty(0x5003, nullptr);
    ASSERT_TRUE(settle());
    Answer busy;
    busy.retCode = 0x2019;
    transport->setPropAnswer(0x5003, busy);
    runProgram(0);
    ASSERT_EQ(quality()->setValue(0x00010001), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && idle(); }, 5000));
    EXPECT_NE(program->completions.front(), 0);
    EXPECT_EQ(transport->requestCount(0x1016), 0u);
}

TEST_F(NikonProps, ZoomTablesPerModel)
{
    struct Case
    {
        int32_t model;
        uint32_t value;
        int32_t current;
        const char* currentName;
        std::vector<std::pair<int32_t, uint32_t>> ids;
    };
    const Case cases[] = {
        {cmNikonD850, 4, 2, "50%", {{1, 2}}},
        {cmNikonD850, 6, -1, "", {}},
        {cmNikonD810, 3, 0, "0%", {{3, 4}}},
        {cmNikonD7100, 1, 0, "0%", {{1, 2}}},
        {cmNikonD4, 5, 4, "100%", {{1, 2}}},
        {cmNikonDf, 4, 4, "200%", {{4, 4}}},
        {cmNikonD600, 1, 1, "17%", {{7, 7}}},
        {cmNikonD750, 7, 6, "200%", {{6, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " value " << c.value);
        build(c.model);
        know(0xD1A3, c.value, {0, 1, 2, 3, 4, 5, 6, 7});
        auto zoom = camera->property(ptLvZoom);
        EXPECT_EQ(zoom->currentItem(), c.current);
        EXPECT_EQ(text(zoom->currentItemName()), c.currentName);
        for (auto [ord, id] : c.ids) {
            EXPECT_EQ(zoom->itemId(ord), id) << "ord " << ord;
        }
    }
    build(cmNikonDf);
    EXPECT_EQ(text(camera->property(ptLvZoom)->itemName(5)), "Unknown");
}

TEST_F(NikonProps, LabelsOfIsoTemperatureMeterModesAndSimulation)
{
    struct IsoCase
    {
        int32_t model;
        uint32_t id;
        const char* label;
    };
    const IsoCase isoCases[] = {
        {cmNikonD700, 25600, "HI 2"}, {cmNikonD800, 25600, "HI 2"}, {cmNikonD7100, 25600, "HI 2"},
        {cmNikonD3s, 25600, "HI 1"},  {cmNikonD750, 25600, "HI 1"}, {cmNikonD810, 25600, "HI 1"},
        {cmNikonD5, 25600, "25600"},  {cmNikonD5, 400, "400"},      {cmNikonD5600, 0xFFFFFFFE, "CC_RCC_AUTO"},
        {cmNikonD3x, 62, "LO 0.7"},
    };
    for (const IsoCase& c : isoCases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " iso " << c.id);
        build(c.model);
        know(0x500F, 400, {62, 400, 25600});
        auto iso = std::dynamic_pointer_cast<CCameraPtpPropBase>(camera->property(ptIso));
        const int32_t ord = c.id == 0xFFFFFFFE ? iso->numItems() - 1 : iso->itemOrdById(c.id);
        EXPECT_EQ(text(iso->itemName(ord)), c.label);
    }

    // Colour temperature: writable only in a colour-temperature white balance.
    build(cmNikonD7100); // the index form
    know(0x5005, 2, {2, 0x8012});
    know(0xD01E, 20);
    auto temperature = camera->property(ptWbColorTemp);
    EXPECT_EQ(text(temperature->currentItemName()), "5000K");
    EXPECT_FALSE(temperature->canWrite());
    know(0x5005, 0x8012, {2, 0x8012});
    EXPECT_TRUE(temperature->canWrite());
    build(cmNikonD850); // the kelvin form
    know(0xD01E, 5000);
    EXPECT_EQ(camera->property(ptWbColorTemp)->currentItem(), 20);
    know(0xD01E, 5500);
    EXPECT_EQ(camera->property(ptWbColorTemp)->currentItem(), -1);

    // The meter counts signed sixths of an EV.
    DevicePropDesc meter;
    meter.dataType = DevicePropDesc::dtInt8;
    meter.formFlag = DevicePropDesc::ffRange;
    for (auto [value, label] : {std::pair<int, const char*>{6, "1"}, {3, "0.5"}, {-8, "-1"}, {-60, "-1e+01"}}) {
        meter.currentValue = ZQVariant(value);
        ptp->setProperty(0xD1B1, meter);
        camera->propertyUnpacked(0xD1B1);
        EXPECT_EQ(text(camera->currentPropertyValueText(ptExposureMeter)), label) << value;
    }

    know(0x5013, 0x8013, {1, 0x8013});
    EXPECT_EQ(text(camera->currentPropertyValueText(ptShootingMode)), "ALS_UNKNOWN");
    EXPECT_EQ(CPtpPropNikonShootingMode::shootingModeForId(0x8013), uint32_t(CCamera::OtherShootingMode));
    know(0xD1A5, 1, {0, 1});
    auto simulation = std::dynamic_pointer_cast<CPtpPropNikonLvExposureSimulation>(camera->property(ptLvExposureSimulation));
    EXPECT_TRUE(simulation->exposureSimulationEnabled());
    EXPECT_EQ(text(simulation->currentItemName()), "CC_LvMode_ExpSim_Display");
    know(0xD124, uint32_t(-6));
    EXPECT_EQ(text(camera->currentPropertyValueText(ptFlashCompensation)), "-6");
}

TEST_F(NikonProps, ApertureLockedToTheDialIsUnlockedAroundTheWriteInOrder)
{
    build(cmNikonD850);
    transport->setProp(0x5007, 400, true, {400, 560, 800}); // what the read-backs see
    know(0x5007, 400, {400, 560, 800});
    // Not locked: only the aperture write and its read-back.
    know(0xD087, 0);
    size_t from = transport->requests().size();
    ASSERT_EQ(camera->property(ptAperture)->setValue(560), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(traffic(from), (Traffic{{0x1016, 0x5007}, {0x1014, 0x5007}}));

    // Locked, on a list of the caller's: unlock, aperture, read-back, relock, in that order.
    know(0xD087, 1);
    auto aperture = std::dynamic_pointer_cast<CCameraPtpPropBase>(camera->property(ptAperture));
    from = transport->requests().size();
    {
        CQueueHelper helper(ptp, nullptr);
        ASSERT_EQ(aperture->setValueSuper(800, helper.runner()), ZQ_OK);
        ptp->readProperty(0x5001, helper.runner()); // the caller's own step after it
    }
    ASSERT_TRUE(settle());
    ASSERT_EQ(traffic(from),
              (Traffic{{0x1016, 0xD087}, {0x1016, 0x5007}, {0x1014, 0x5007}, {0x1016, 0xD087}, {0x1014, 0x5001}}));
    const auto& r = transport->requests();
    EXPECT_EQ(r[from].outData, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(r[from + 3].outData, (std::vector<uint8_t>{1, 0, 0, 0}));

    // Locked, on its own list: the same order, and the program hears the end.
    runProgram(0);
    from = transport->requests().size();
    ASSERT_EQ(aperture->setValue(400), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(traffic(from), (Traffic{{0x1016, 0xD087}, {0x1016, 0x5007}, {0x1014, 0x5007}, {0x1016, 0xD087}}));
    EXPECT_EQ(program->completions, std::vector<int>{0});
}
