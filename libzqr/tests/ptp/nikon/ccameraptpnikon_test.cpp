// The Nikon camera over the scripted Nikon device: the property set of every model, host
// mode, burst limits, shooting-mode codes and the one-time shutter-speed re-read, and the
// property sets of real bodies built from their recorded descriptors.
#include "ptp/nikon/ccameraptpnikon.h"

#include "ccameralv.h"
#include "ptp/nikon/ccameraptppropnikon.h"
#include "ptp/nikon/cfocusdeviceptpnikon.h"
#include "support/nikoncamerafixture.h"
#include "support/nikonsummary.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <typeindex>

using namespace qrtest;

namespace {

std::type_index kindOf(const std::shared_ptr<CCameraPropBase>& p)
{
    if (!p)
        return std::type_index(typeid(void));
    const CCameraPropBase& prop = *p;
    return std::type_index(typeid(prop));
}

} // namespace

TEST_F(NikonCameraTest, EveryModelGetsItsPropertySet)
{
    enum Temp { idx, kelvin, none };
    struct Row
    {
        int32_t model;
        std::type_index iso;
        std::type_index zoom;
        Temp temperature;
        bool ramCapacity;
        bool card;
        bool exposureSimulation;
        bool maxBurstWithVideo;
    };
    const std::type_index no = typeid(void);
    const std::type_index iso = typeid(CPtpPropIso), d700 = typeid(CPtpPropNikonD700_D3Iso),
                          d3s = typeid(CPtpPropNikonD3sIso), d3x = typeid(CPtpPropNikonD3xIso),
                          d800 = typeid(CPtpPropNikonD800_D4_D600_Iso), d4s = typeid(CPtpPropNikonD4s_Iso),
                          d500 = typeid(CPtpPropNikonD500_D5_Iso), d7xxx = typeid(CPtpPropNikonD7xxx_D5xxxIso),
                          d750 = typeid(CPtpPropNikon_D750_Iso), d5300 = typeid(CPtpPropNikon_D5300_Iso),
                          d810 = typeid(CPtpPropNikonD810_Iso), d850 = typeid(CPtpPropNikonD850_Iso),
                          df = typeid(CPtpPropNikon_Df_Iso),
                          numbers = typeid(CPtpPropNikonIso_NumbersOnly);
    const std::type_index lvz = typeid(CPtpPropNikonLvZoom), zDf = typeid(CPtpPropNikonDfLvZoom),
                          z600 = typeid(CPtpPropNikonD600LvZoom), z4 = typeid(CPtpPropNikonD4LvZoom),
                          z3x = typeid(CPtpPropNikonD3xLvZoom), z7100 = typeid(CPtpPropNikonD7100_D750LvZoom),
                          z810 = typeid(CPtpPropNikonD810LvZoom), z4s = typeid(CPtpPropNikonD4sLvZoom),
                          z850 = typeid(CPtpPropNikonD850LvZoom);
    const Row rows[] = {
        {1, iso, lvz, idx, true, false, false, true},        {2, iso, lvz, idx, true, false, false, true},
        {3, iso, lvz, idx, true, false, false, true},        {4, d700, lvz, idx, true, false, false, true},
        {5, d7xxx, lvz, none, true, false, false, true},     {6, d7xxx, lvz, none, true, true, false, false},
        {7, d7xxx, lvz, none, false, true, false, false},    {8, d5300, lvz, none, false, true, false, false},
        {9, numbers, lvz, none, false, true, false, false},  {10, numbers, lvz, none, false, true, false, false},
        {11, d7xxx, lvz, idx, true, true, false, false},     {12, d7xxx, z7100, idx, false, true, false, true},
        {13, d7xxx, z7100, kelvin, false, true, false, true}, {14, d500, z4s, kelvin, false, true, true, true},
        {15, d800, z600, idx, true, true, false, true},      {16, d800, z600, idx, true, true, false, true},
        {17, d800, lvz, kelvin, true, true, true, true},     {18, d700, lvz, idx, true, false, false, true},
        {19, d3s, lvz, idx, true, true, false, true},        {20, d3x, z3x, idx, true, true, false, true},
        {21, d800, z4, kelvin, true, true, true, true},      {22, d4s, z4s, kelvin, false, true, true, true},
        {23, numbers, lvz, kelvin, false, true, false, true}, {24, numbers, lvz, kelvin, false, true, false, true},
        {25, numbers, lvz, kelvin, false, true, false, true}, {26, df, zDf, kelvin, false, true, true, true},
        {28, d810, z810, kelvin, false, true, true, true},    {29, d850, z850, kelvin, false, true, true, true},
        {30, d750, z7100, kelvin, false, true, true, true},  {31, d500, z4s, kelvin, false, true, true, true},
        {32, d500, z4s, kelvin, false, true, true, true},    {27, no, no, none, false, true, false, true},
        {kPtpUnknownCameraModel, numbers, lvz, kelvin, false, true, false, true},
    };
    ASSERT_EQ(std::size(rows), 33u);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "model " << r.model);
        build(r.model);
        EXPECT_EQ(kindOf(camera->property(ptIso)), r.iso);
        EXPECT_EQ(kindOf(camera->property(ptLvZoom)), r.zoom);
        const std::type_index temperature = r.temperature == idx      ? std::type_index(typeid(CPtpPropNikonWBTemperature))
                                            : r.temperature == kelvin ? std::type_index(typeid(CPtpPropNikon_WBTemperature_New))
                                                                      : no;
        EXPECT_EQ(kindOf(camera->property(ptWbColorTemp)), temperature);
        EXPECT_EQ(camera->hasProperty(ptRamBufferCapacity), r.ramCapacity);
        EXPECT_EQ(camera->hasProperty(ptBurstShotsCountLimit), !r.ramCapacity);
        EXPECT_EQ(camera->hasProperty(ptFlashCardCapacity), r.card);
        EXPECT_EQ(camera->hasProperty(ptLvExposureSimulation), r.exposureSimulation);
        EXPECT_EQ(camera->hasProperty(ptMaxBurstLength), r.maxBurstWithVideo && !ptp->cameraHasNoVideoSupport());
        const bool basic = r.model != 27;
        for (enPropType t : {ptWb, ptFocalLength, ptFlashMode, ptExposureCompensation, ptFlashCompensation}) {
            EXPECT_EQ(camera->hasProperty(t), basic) << "kind " << t;
        }
        for (enPropType t : {ptExposureMode, ptShutterSpeed, ptBattery, ptFocusMode, ptImageQuality, ptExposureMeter,
                             ptAperture, ptLongExposureNr, ptHighIsoNr, ptShootingMode, ptBurstLength}) {
            EXPECT_TRUE(camera->hasProperty(t)) << "kind " << t;
        }
        EXPECT_TRUE(std::dynamic_pointer_cast<CPtpPropNikonImageQuality>(camera->property(ptImageQuality)));
        EXPECT_TRUE(std::dynamic_pointer_cast<CPtpPropNikonAperture>(camera->property(ptAperture)));
        // The lens is the camera's focus device, built once however often the set is made.
        ASSERT_EQ(camera->focusDevices(CFocusDevice::rlFocus).size(), 1u);
        EXPECT_EQ(camera->defaultFocusDevice(CFocusDevice::rlFocus), nikon().lensDevice());
        EXPECT_EQ(camera->liveView(), lv);
    }
}

TEST_F(NikonCameraTest, HostModeIsSwitchedOutsideLiveViewOnly)
{
    build(cmNikonD850);
    ptp->markSessionOpen(false);
    runProgram(0);
    liveViewOn(true);
    {
        PtpLogCapture log;
        EXPECT_EQ(nikon().setHostMode(true), -3);
        EXPECT_TRUE(log.contains({"Cannot set host mode while LV is active"}));
    }
    EXPECT_EQ(ptp->numQueues(), 0);

    liveViewOn(false);
    ASSERT_EQ(nikon().setHostMode(true), ZQ_OK);
    ASSERT_TRUE(settle());
    const auto& requests = transport->requests();
    ASSERT_FALSE(requests.empty());
    size_t at = 0;
    while (at < requests.size() && requests[at].code != 0x90C2) {
        ++at;
    }
    ASSERT_LT(at + 2, requests.size());
    EXPECT_EQ(requests[at].params, std::vector<uint32_t>{1});
    EXPECT_EQ(requests[at + 1].code, 0x90C7);
    EXPECT_EQ(requests[at + 2].code, 0x1014);
    EXPECT_EQ(requests[at + 2].params, std::vector<uint32_t>{0x5013});
    EXPECT_EQ(program->completions, std::vector<int>{0});

    // A refused switch reaches the program as a failure.
    Answer refused;
    refused.retCode = 0x2019;
    transport->setDefaultAnswer(0x90C2, refused);
    ASSERT_EQ(nikon().setHostMode(false), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return program->completions.size() == 2; }, 5000));
    EXPECT_NE(program->completions.back(), 0);

    // Without a Nikon device there is nothing to switch.
    auto plain = std::make_shared<CCameraPtpNikon>();
    plain->init();
    EXPECT_EQ(plain->setHostMode(true), -1);
}

TEST_F(NikonCameraTest, BurstLimits)
{
    struct Case
    {
        const char* what;
        int32_t model;
        int cards;
        uint32_t ram;      // the RAM figure, buffer capacity or count limit by model
        uint32_t card;     // 0xFFFFFFFF: no card figure known
        CCamera::DownloadFlags flags;
        uint32_t expected;
    };
    const Case cases[] = {
        {"RAM buffer, no card", cmNikonD800, 0, 30, 500, 0, 30},
        {"card requested and possible", cmNikonD800, 1, 30, 500, 1, 500},
        {"card not requested: the larger", cmNikonD800, 1, 30, 12, 0, 30},
        {"count limit only", cmNikonD850, 0, 100, 500, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(c.model);
        ptp->cards = c.cards;
        camera->setDownloadFlags(c.flags);
        know(c.model == cmNikonD850 ? 0xD1B4 : 0xD103, c.ram);
        know(0xD1F1, c.card);
        know(0x5004, 7, {0, 1, 2, 4, 7}); // a quality with a JPEG part, so a card copy can be asked for
        EXPECT_EQ(nikon().maxBurstShotsPossible(), c.expected);
        // The programs ask through the camera interface: they see the same limits.
        CCamera& asProgramsSeeIt = *camera;
        EXPECT_TRUE(asProgramsSeeIt.hasBurstLimits());
        EXPECT_TRUE(asProgramsSeeIt.hasHostMode());
        EXPECT_EQ(asProgramsSeeIt.maxNumShotsRAM(), c.ram);
        EXPECT_EQ(asProgramsSeeIt.maxNumShotsFlash(), nikon().maxNumShotsFlash());
    }
    // A camera without any RAM figure reports it and fits no burst.
    build(cmNikonD850);
    CCameraProperties& props = *camera->properties();
    props.removeAllProperties();
    PtpLogCapture log;
    EXPECT_EQ(nikon().maxNumShotsRAM(), 0u);
    EXPECT_TRUE(log.contains({"Camera doesn't have ptRamBufferCapacity nor ptBurstShotsCountLimit"}));
}

// The still-capture mode of the D750 and D7500 is read only (set on the dial): the mode
// asked for has no id unless the body is in it, and that is no fault of the program's.
TEST_F(NikonCameraTest, ReadOnlyStillCaptureModeHasNoIdForAnotherMode)
{
    build(cmNikonD850);
    const DriveModeCase cases[] = {
        {"read only, single, continuous asked", 1, {1, 2, 0x8010, 0x8011, 0x8012}, false, CCamera::ContinuousLS, 0xFFFFFFFFu},
        {"read only, single asked while single", 1, {1, 2, 0x8010}, false, CCamera::SingleShot, 1},
        {"one value", 0x8010, {0x8010}, true, CCamera::SingleShot, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        know(0x5013, c.current, c.values, c.writable);
        PtpLogCapture log;
        EXPECT_EQ(camera->shootingModeId(c.mode), c.id);
        EXPECT_EQ(log.count("Assertion failed"), 0u);
    }
}

TEST_F(NikonCameraTest, ShootingModeCodesAndTheShutterSpeedReread)
{
    build(cmNikonD850);
    know(0x5013, 0x8010, {1, 0x8010, 0x8011});
    EXPECT_EQ(camera->shootingModeId(CCamera::ContinuousLS), 0x8010u);
    EXPECT_EQ(camera->shootingModeId(CCamera::SingleShot), 1u);
    EXPECT_EQ(camera->shootingModeId(CCamera::ContinuousHS), 0xFFFFFFFFu);
    EXPECT_EQ(camera->shootingModeId(CCamera::OtherShootingMode), 0xFFFFFFFFu);
    know(0x5013, 0x8010, {1, 2, 0x8010});
    EXPECT_EQ(camera->shootingModeId(CCamera::ContinuousHS), 2u);

    // The shutter speed is asked of the camera once, on the first tick after a second.
    know(0xD100, 0x00010064, {0x00010064, 0x000100C8});
    const size_t reads = transport->requestCount(0x1014);
    int changes = 0;
    CSlot s = camera->properties()->signalPropertyChanged().connect(std::function<void(enPropType)>([&](enPropType t) {
        changes += t == ptShutterSpeed ? 1 : 0;
    }));
    for (int i = 0; i < 3; ++i) {
        camera->onUpdate(400);
    }
    EXPECT_EQ(changes, 0);
    camera->onUpdate(400);
    EXPECT_GE(changes, 1);
    const int afterReread = changes;
    for (int i = 0; i < 5; ++i) {
        camera->onUpdate(400);
    }
    EXPECT_EQ(changes, afterReread);
    EXPECT_EQ(transport->requestCount(0x1014), reads);
}

// The property sets of real bodies: their recorded descriptors read through the camera.
TEST_F(NikonCameraTest, RealBodiesShowTheirSettingsAsTheirUsersExpect)
{
    if (ptpcaptures::folder().empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent: real Nikon summaries not checked";
    }
    struct Expect
    {
        enPropType type;
        const char* currentName;
    };
    struct Body
    {
        const char* file;
        int32_t model;
        std::vector<Expect> expected;
        std::vector<std::pair<uint32_t, const char*>> isoLabels;
        size_t qualities;
        const char* firstQuality;
    };
    const Body bodies[] = {
        {"d850", cmNikonD850,
         {{ptImageQuality, "TIFF Small (4128x2752)"}, {ptShootingMode, "Self-timer"}, {ptWbColorTemp, "5000K"},
          {ptLvZoom, "0%"}, {ptExposureMeter, "-1"}, {ptIso, "400"}},
         // Native up to 25600: only what lies beyond is HI.
         {{32, "LO 1"}, {16000, "16000"}, {25600, "25600"}, {32000, "HI 0.3"}, {51200, "HI 1"},
          {0xFFFFFFFE, "CC_RCC_AUTO"}},
         13 * 3 + 1, "JPEG Basic Large (8256x5504)"},
        {"d750", cmNikonD750,
         {{ptImageQuality, "RAW + JPEG Fine Large (6016x4016)"}, {ptShootingMode, "CC_Single_Shot"},
          {ptLvZoom, "0%"}, {ptExposureMeter, "0"}},
         {{50, "LO 1"}, {25600, "HI 1"}, {51200, "HI 2"}},
         6 * 3 + 1, "JPEG Basic Large (6016x4016)"},
        {"d7500", cmNikonD7500,
         {{ptImageQuality, "JPEG Normal Large (5568x3712)"}, {ptShootingMode, "CC_Single_Shot"}, {ptLvZoom, "0%"}},
         {{50, "LO 1"}, {25600, "25600"}},
         12 * 3 + 1, "JPEG Basic Large (5568x3712)"},
    };
    for (const Body& b : bodies) {
        SCOPED_TRACE(b.file);
        const nikonsummary::Summary s = nikonsummary::ofBody(b.file);
        ASSERT_FALSE(s.descriptors.empty());
        EXPECT_EQ(CPtp::deviceModelByName(CString(s.model)), b.model);
        for (const auto& [code, bytes] : s.descriptors) {
            Answer a;
            a.data = bytes;
            transport->setPropAnswer(code, a);
        }
        build(b.model);
        for (uint16_t code : {0x5003, 0x5004, 0x5005, 0x500A, 0x500E, 0x500F, 0x5013, 0xD01E, 0xD1A3, 0xD1B1, 0xD054}) {
            ptp->readProperty(code, nullptr);
        }
        ASSERT_TRUE(settle());
        // Every value the body lists reads as a label of its own, never as unknown.
        for (enPropType kind : {ptWb, ptShootingMode, ptExposureMode, ptFocusMode, ptIso, ptImageQuality}) {
            std::shared_ptr<CCameraPropBase> p = camera->property(kind);
            ASSERT_TRUE(p) << "kind " << kind;
            EXPECT_GT(p->numItems(), 1) << "kind " << kind;
            for (int32_t i = 0; i < p->numItems(); ++i) {
                const std::string label = text(p->itemName(i));
                EXPECT_FALSE(label.empty() || label == "ALS_UNKNOWN" || label == "CC_RCC_Unknown")
                    << "kind " << kind << " value " << p->itemId(i) << ": '" << label << "'";
            }
        }
        for (const Expect& e : b.expected) {
            EXPECT_EQ(text(camera->currentPropertyValueText(e.type)), e.currentName) << "kind " << e.type;
        }
        auto isoProp = std::dynamic_pointer_cast<CCameraPtpPropBase>(camera->property(ptIso));
        ASSERT_TRUE(isoProp);
        for (const auto& [id, label] : b.isoLabels) {
            const int32_t ord = id == 0xFFFFFFFE ? isoProp->numItems() - 1 : isoProp->itemOrdById(id);
            ASSERT_GE(ord, 0) << id;
            EXPECT_EQ(text(isoProp->itemName(ord)), label) << id;
        }
        auto quality = camera->property(ptImageQuality);
        EXPECT_EQ(size_t(quality->numItems()), b.qualities);
        EXPECT_EQ(text(quality->itemName(0)), b.firstQuality);
    }

    // The D5300 records only which properties it offers: its set matches them.
    const nikonsummary::Summary d5300 = nikonsummary::ofBody("d5300");
    ASSERT_FALSE(d5300.supported.empty());
    EXPECT_EQ(CPtp::deviceModelByName(CString(d5300.model)), cmNikonD5300);
    build(cmNikonD5300);
    EXPECT_FALSE(camera->hasProperty(ptWbColorTemp));
    EXPECT_EQ(d5300.supported.count(0xD01E), 0u);
    for (enPropType t : {ptBurstShotsCountLimit, ptFlashCardCapacity, ptLvZoom, ptExposureMeter, ptFlashCompensation}) {
        auto p = std::dynamic_pointer_cast<CCameraPtpPropBase>(camera->property(t));
        ASSERT_TRUE(p) << t;
        EXPECT_EQ(d5300.supported.count(p->propCode()), 1u) << "kind " << t;
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<CPtpPropNikon_D5300_Iso>(camera->property(ptIso)));
}
