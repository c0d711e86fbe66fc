// The generic PTP properties: labels per class, the host-timed bulb list of the shutter
// speed, automatic ISO as a switch, and the best JPEG quality.
#include "ptp/cptppropgeneric.h"

#include "support/cameraptpfixture.h"
#include "support/ptplogcapture.h"
#include "support/testcamera.h"

#include <gtest/gtest.h>

using namespace qrtest;

namespace {

class GenericProps : public CameraPtpFixtureT<TestNikon>
{
protected:
    void SetUp() override
    {
        CameraPtpFixtureT<TestNikon>::SetUp();
        transport->setDefaultAnswer(0x1016, Answer());
        ptp->markSessionOpen(true);
    }

    // Gives a property the descriptor the camera reported and reads it.
    template <class Prop>
    void show(const std::shared_ptr<Prop>& prop, const DevicePropDesc& d)
    {
        ptp->setProperty(d.propCode, d);
        ASSERT_EQ(prop->readProp(), ZQ_OK);
    }

    // A Nikon body whose shutter-speed list carries bulb, so host-timed bulb is offered.
    void allowBulb()
    {
        PTPDeviceInfo info = ptp->deviceInfo();
        info.manufacturer = CString("Nikon");
        info.devicePropertiesSupported = {0x500E, 0x500F, 0xD100, 0xD054};
        ptp->setDeviceInfo(info);
    }

    // The writes the camera received as (code, value).
    std::vector<std::pair<uint32_t, uint32_t>> writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& r : transport->requests()) {
            if (r.code == 0x1016 && r.outData.size() >= 1 && !r.params.empty()) {
                uint32_t v = 0;
                for (size_t i = 0; i < r.outData.size() && i < 4; ++i) {
                    v |= uint32_t(r.outData[i]) << (8 * i);
                }
                out.emplace_back(r.params[0], v);
            }
        }
        return out;
    }
};

} // namespace

TEST_F(GenericProps, LabelsOfEveryClass)
{
    struct Case
    {
        std::shared_ptr<CCameraPtpPropBase> prop;
        uint32_t id;
        const char* label;
    };
    auto ae = std::make_shared<CPtpPropAeMode>(camera);
    auto focus = std::make_shared<CPtpPropFocusMode>(camera);
    auto wb = std::make_shared<CPtpPropWB>(camera);
    auto flash = std::make_shared<CPtpPropFlashMode>(camera);
    auto aperture = std::make_shared<CPtpPropAperture>(camera);
    auto comp = std::make_shared<CPtpPropExpComp>(camera);
    auto autoIso = std::make_shared<CPtpPropAutoIso>(camera, nullptr);
    const Case cases[] = {
        {ae, 1, "M"}, {ae, 4, "S"}, {ae, 0x8011, "CC_RCC_AEM_NIGHT_PORTRAIT"}, {ae, 0x8015, "CC_RCC_AEM_NIGHT_PORTRAIT"},
        {ae, 0x8019, "Effects"}, {ae, 0x8051, "U2"}, {ae, 0x8099, "CC_RCC_Unknown"},
        {focus, 1, "M (MF)"}, {focus, 0x8013, "Constant AF servo"}, {focus, 7, ""},
        {wb, 2, "Auto"}, {wb, 0x8012, "Color temperature"}, {wb, 1, ""}, {wb, 3, ""},
        {flash, 2, "Flash prohibited"}, {flash, 0x8013, "Red-eye reduction slow sync"}, {flash, 9, ""},
        {aperture, 560, "5.6"}, {aperture, 800, "8"}, {aperture, 1100, "11"}, {aperture, 710, "7.1"},
        {comp, 333, "0.3 ev"}, {comp, 667, "0.7 ev"}, {comp, 0xFC18, "-1 ev"}, {comp, 0, "0 ev"}, {comp, 0xFEB3, "-0.3 ev"},
        {autoIso, 1, ""},
    };
    PtpLogCapture log;
    for (const Case& c : cases) {
        show(c.prop, enumDesc(c.prop->propCode(), c.id, {c.id}));
        EXPECT_EQ(text(c.prop->itemName(0)), c.label) << std::hex << c.prop->propCode() << " " << c.id;
    }
    EXPECT_TRUE(log.contains({"unknown exposure mode id", "8099", "for ord", "0"}));
}

TEST_F(GenericProps, SingleValueProperties)
{
    auto battery = std::make_shared<CPtpPropBatteryLevel>(camera);
    DevicePropDesc level;
    level.propCode = 0x5001;
    level.currentValue = ZQVariant(85u);
    level.formFlag = DevicePropDesc::ffRange;
    show(battery, level);
    EXPECT_EQ(battery->numItems(), 1);
    EXPECT_EQ(battery->currentItem(), 85);
    EXPECT_EQ(text(battery->currentItemName()), "85");

    auto focal = std::make_shared<CPtpPropFocalLength>(camera);
    for (auto [value, label] : {std::pair<uint32_t, const char*>{5000, "50"}, {1850, "18.5"}}) {
        DevicePropDesc d;
        d.propCode = 0x5008;
        d.currentValue = ZQVariant(value);
        show(focal, d);
        EXPECT_EQ(focal->numItems(), 1);
        EXPECT_EQ(focal->currentItem(), 0);
        EXPECT_EQ(text(focal->currentItemName()), label);
    }

    auto meter = std::make_shared<CPtpPropExposureMeter>(camera);
    show(meter, enumDesc(0xD1B1, 12, {12}));
    EXPECT_FLOAT_EQ(meter->evValue(), 2.0f);
}

TEST_F(GenericProps, ShutterSpeedLabels)
{
    settings["Preferences/Shooting/CustomExposure"] = ZQVariant(150);
    auto speed = std::make_shared<CPtpPropExpTime>(camera);
    const struct
    {
        uint32_t id;
        const char* label;
    } cases[] = {
        {0x001E0001, "30"}, {0x003C0001, "1 ALS_MINUTES_SHORT_3"},
        {0x00780001, "2 ALS_MINUTES_SHORT_3 0 ALS_SECONDS_SHORT_1"}, {0x000D000A, "1.3"}, {0x0019000A, "2.5"},
        {0x000100FA, "1/250"}, {0x000A0019, "1/2.5"}, {0x000A000D, "1/1.3"},
        {0xFFFFFFFE, "CC_Flash_Sync_Speed"},
        // With host-timed bulb available, bulb itself carries the custom exposure's label.
        {0xFFFFFFFF, "2 ALS_MINUTES_SHORT_3 30 ALS_SECONDS_SHORT_1 (CC_Custom_Exposure)"},
    };
    for (const auto& c : cases) {
        show(speed, enumDesc(0xD100, c.id, {c.id}));
        EXPECT_EQ(text(speed->itemName(0)), c.label) << std::hex << c.id;
    }
    // The custom host-timed exposure: its time first, then the word in parentheses.
    const struct
    {
        int seconds;
        const char* label;
    } custom[] = {
        {180, "3 ALS_MINUTES_SHORT_3 (CC_Custom_Exposure)"},
        {45, "45 ALS_SECONDS_SHORT_1 (CC_Custom_Exposure)"},
        {150, "2 ALS_MINUTES_SHORT_3 30 ALS_SECONDS_SHORT_1 (CC_Custom_Exposure)"},
    };
    for (const auto& c : custom) {
        settings["Preferences/Shooting/CustomExposure"] = ZQVariant(c.seconds);
        EXPECT_EQ(text(CPtpPropExpTime::customExposureLabel()), c.label);
    }
}

TEST_F(GenericProps, HostTimedBulbListFollowsManualModeAndTheChoice)
{
    allowBulb();
    auto ae = std::make_shared<CPtpPropAeMode>(camera);
    camera->properties()->addProperty(ae);
    show(ae, enumDesc(0x500E, 1, {1, 2, 3, 4}));
    ASSERT_TRUE(camera->isManualMode());
    auto speed = std::make_shared<CPtpPropExpTime>(camera);
    camera->properties()->addProperty(speed);

    // 50 speeds of the camera, bulb and time among them.
    std::vector<uint32_t> speeds;
    for (uint32_t den = 1; speeds.size() < 48; ++den) {
        speeds.push_back(0x00010000 | den);
    }
    speeds.push_back(0xFFFFFFFF);
    speeds.push_back(0xFFFFFFFD);
    show(speed, enumDesc(0xD100, 0x00010001, speeds));
    ASSERT_TRUE(ptp->bulbCaptureAvailable());
    EXPECT_EQ(speed->numItems(), 48 + 13);
    EXPECT_EQ(speed->itemId(48), 0x002A0001u);
    EXPECT_EQ(text(speed->itemName(48)), "42");
    EXPECT_EQ(speed->itemId(60), CPtpPropExpTime::kCustomExposureId);
    EXPECT_TRUE(speed->canWrite());
    EXPECT_FALSE(speed->bulbShutter()->isBulbExposureDurationSet());

    // Choosing 85 s switches the camera to bulb and the host times the exposure; the
    // camera then reports bulb.
    PtpBytes bulbDesc;
    bulbDesc.u16(0xD100).u16(0x0006).u8(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u8(2).u16(uint16_t(speeds.size()));
    for (uint32_t v : speeds) {
        bulbDesc.u32(v);
    }
    transport->setPropAnswer(0xD100, answer(bulbDesc.bytes()));
    ASSERT_EQ(speed->setValue(0x00550001), ZQ_OK);
    ASSERT_TRUE(settle());
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes().back(), (std::pair<uint32_t, uint32_t>{0xD100, 0xFFFFFFFF}));
    show(speed, enumDesc(0xD100, 0xFFFFFFFF, speeds));
    EXPECT_EQ(speed->currentItem(), speed->itemOrdById(0x00550001));
    EXPECT_TRUE(speed->bulbShutter()->isBulbExposureDurationSet());
    EXPECT_FLOAT_EQ(speed->bulbShutter()->exposureDuration(), 85.0f);
    EXPECT_FLOAT_EQ(camera->currentExposureTime(), 85.0f);

    // Leaving manual mode takes the list away and forgets the choice.
    show(ae, enumDesc(0x500E, 2, {1, 2, 3, 4}));
    EXPECT_EQ(speed->numItems(), 48);
    EXPECT_EQ(speed->selectedBulbId(), CPtpPropExpTime::kBulbId);
    EXPECT_FLOAT_EQ(speed->bulbShutter()->exposureDuration(), 0.0f);

    // Back in manual mode, the camera reports bulb with nothing chosen on the host: the
    // custom exposure is current.
    show(ae, enumDesc(0x500E, 1, {1, 2, 3, 4}));
    show(speed, enumDesc(0xD100, 0x00020001, speeds));
    show(speed, enumDesc(0xD100, 0xFFFFFFFF, speeds));
    EXPECT_EQ(speed->currentItem(), 60);

    // An empty list of the camera offers nothing.
    show(speed, enumDesc(0xD100, 0xFFFFFFFF, {}));
    EXPECT_EQ(speed->numItems(), 0);
}

TEST_F(GenericProps, AutomaticIsoIsASwitchNeverASensitivity)
{
    transport->setProp(0x500F, 200, true, {100, 200, 400});
    transport->setProp(0xD054, 1, true, {0, 1});
    auto iso = std::make_shared<CPtpPropIso>(camera);
    camera->properties()->addProperty(iso);
    show(iso, enumDesc(0x500F, 200, {100, 200, 400}));
    ptp->setProperty(0xD054, enumDesc(0xD054, 1, {0, 1}));
    camera->propertyUnpacked(0xD054); // the switch is followed through its own code
    EXPECT_EQ(iso->numItems(), 4);
    EXPECT_EQ(iso->currentItem(), 3);
    EXPECT_EQ(text(iso->itemName(3)), "CC_RCC_AUTO");
    EXPECT_EQ(text(iso->itemName(0)), "LO 1");
    EXPECT_EQ(text(iso->itemName(1)), "200");

    // Choosing the automatic item while it is on writes the switch, not 0xFFFFFFFE.
    runProgram(0);
    ASSERT_EQ(iso->setValue(CPtpPropIso::kAutoIsoId), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD054, 1}}));
    EXPECT_EQ(program->completions, std::vector<int>{0});

    // A fixed sensitivity switches automatic ISO off first; the two writes are one request,
    // which completes once (a second completion would end the next command's wait).
    ASSERT_EQ(iso->setValue(200), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD054, 1}, {0xD054, 0}, {0x500F, 200}}));
    EXPECT_EQ(program->completions, (std::vector<int>{0, 0}));

    // With the switch off a sensitivity is written directly, and the automatic item turns
    // the switch on.
    transport->setProp(0xD054, 0, true, {0, 1});
    ptp->setProperty(0xD054, enumDesc(0xD054, 0, {0, 1}));
    camera->propertyUnpacked(0xD054);
    EXPECT_EQ(iso->currentItem(), 1);
    ASSERT_EQ(iso->setValue(400), ZQ_OK);
    ASSERT_EQ(iso->setValue(CPtpPropIso::kAutoIsoId), ZQ_OK);
    ASSERT_TRUE(settle());
    for (const auto& w : writes()) {
        EXPECT_FALSE(w.first == 0x500F && w.second == CPtpPropIso::kAutoIsoId);
    }
    EXPECT_EQ(writes().back(), (std::pair<uint32_t, uint32_t>{0xD054, 1}));
}

TEST_F(GenericProps, BestJpegQuality)
{
    struct Case
    {
        std::vector<std::string> names;
        int32_t best;
    };
    const Case cases[] = {
        {{"JPEG Normal Large", "JPEG Fine Large"}, 1},
        {{"RAW + JPEG Fine Large", "JPEG Basic Large"}, 1},
        {{"RAW", "TIFF Large"}, -1},
    };
    // A quality class whose labels come from a table, as the vendor classes give them.
    class Labelled : public CPtpPropImageQuality
    {
    public:
        Labelled(const std::weak_ptr<CCameraPtp>& c, std::vector<std::string> n)
            : CPtpPropImageQuality(c, 0x5004), names(std::move(n))
        {
        }
        CString itemName(int32_t ord) const override { return CString(names.at(size_t(ord))); }
        std::vector<std::string> names;
    };
    PtpLogCapture log;
    for (const Case& c : cases) {
        auto q = std::make_shared<Labelled>(camera, c.names);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.names.size(); ++i) {
            ids.push_back(uint32_t(i + 1));
        }
        show(q, enumDesc(0x5004, 1, ids));
        EXPECT_EQ(q->bestJpegImageQualityItemIndex(), c.best) << c.names[0];
    }
    EXPECT_TRUE(log.contains({"Best quality not found"}));
    EXPECT_TRUE(log.contains({"tiff large"}));
}

TEST_F(GenericProps, WhiteBalanceReadsItsTemperatureAndFlashModeAlwaysAnnounces)
{
    auto wb = std::make_shared<CPtpPropWB>(camera);
    auto temp = std::make_shared<CPtpPropWb_Temperature>(camera, 0xD01E);
    camera->properties()->addProperty(wb);
    camera->properties()->addProperty(temp);
    ptp->setProperty(0xD01E, enumDesc(0xD01E, 5500, {5000, 5500}));
    show(wb, enumDesc(0x5005, 2, {2, 4}));
    EXPECT_EQ(temp->currentItemId(), 5500u);

    auto flash = std::make_shared<CPtpPropFlashMode>(camera);
    int changes = 0;
    slots += camera->properties()->signalPropertyChanged().connect([&](enPropType t) { changes += t == ptFlashMode; });
    camera->properties()->addProperty(flash);
    show(flash, enumDesc(0x500C, 2, {2, 4}));
    show(flash, enumDesc(0x500C, 2, {2, 4}));
    EXPECT_EQ(changes, 2);
    auto orphan = std::make_shared<CPtpPropFlashMode>(std::weak_ptr<CCameraPtp>());
    EXPECT_EQ(orphan->readProp(), ZQ_ERR_PRECONDITION);
}
