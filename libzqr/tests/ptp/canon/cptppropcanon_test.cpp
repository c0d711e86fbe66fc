// The Canon property family: the label tables per class, the couplings between white
// balance and its temperature, mirror lock-up by model, the quality words, and the labels
// the real EOS event list gives.
#include "ptp/canon/cptppropcanon.h"

#include "cptpcanon.h"
#include "cptptransaction.h"
#include "ptp/canon/cptppropcanonshspeed.h"
#include "support/canoncamerafixture.h"
#include "support/ptpcaptures.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
// GCC 12 reports std::function members inside <regex> as maybe uninitialized; the warning
// is about the library's own code.
#pragma GCC diagnostic push
// clang has no such warning and would report the unknown name.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#pragma GCC diagnostic pop

using namespace qrtest;

namespace {

class CanonProps : public CanonCameraFixture
{
protected:
    // The label of a value as its class shows it: the value as the only element.
    std::string labelOf(const std::shared_ptr<CCameraPtpPropBase>& p, uint32_t value)
    {
        ptp->setProperty(p->propCode(), enumDesc(p->propCode(), value, {value}));
        p->readProp();
        return text(p->itemName(0));
    }
};

} // namespace

TEST_F(CanonProps, CameraMakesTheWholeFamilyInItsOrder)
{
    const std::vector<enPropType> kinds = camera->properties()->propertyTypes();
    for (enPropType t : {ptExposureMode, ptAperture, ptShutterSpeed, ptIso, ptExposureCompensation, ptImageQuality, ptWb,
                         ptWbColorTemp, ptBattery, ptFocalLength, ptDof, ptFocusMode, ptShootingMode, ptMlu,
                         ptLvExposureSimulation}) {
        EXPECT_TRUE(camera->properties()->propertyExists(t)) << t;
    }
    EXPECT_FALSE(camera->properties()->propertyExists(ptFlashCompensation));
    // A current body reads mirror lock-up from its own property.
    EXPECT_NE(prop<CPtpPropCanonNewMLU>(ptMlu), nullptr);
    EXPECT_EQ(camera->objectType(), 7u);
}

TEST_F(CanonProps, LabelTables)
{
    struct Case
    {
        std::shared_ptr<CCameraPtpPropBase> prop;
        uint32_t value;
        const char* label;
    };
    auto ae = prop<CPtpPropCanonAEMode>(ptExposureMode);
    auto av = prop<CPtpPropCanonAperture>(ptAperture);
    auto iso = prop<CPtpPropCanonIso>(ptIso);
    auto ev = prop<CPtpPropCanonEv>(ptExposureCompensation);
    auto wb = prop<CPtpPropCanonWhiteBalance>(ptWb);
    auto temp = prop<CPtpPropCanonWBColorTemp>(ptWbColorTemp);
    auto dof = prop<CPtpPropCanonDOF>(ptDof);
    auto lvMode = prop<CPtpPropCanonLvDisplayMode>(ptLvExposureSimulation);
    auto drive = prop<CPtpPropCanonShootingMode>(ptShootingMode);
    auto flash = std::make_shared<CPtpPropCanonFlashComp>(camera);
    auto quality = prop<CPtpPropCanonImageQual>(ptImageQuality);
    ASSERT_TRUE(ae && av && iso && ev && wb && temp && dof && lvMode && drive && quality);
    const Case cases[] = {
        // Exposure mode.
        {ae, 0, "P"}, {ae, 3, "M"}, {ae, 4, "CC_RCC_AEM_BULB"}, {ae, 6, "CC_RCC_AEM_AE_DEP"},
        {ae, 9, "CC_RCC_AEM_GREEN_MODE"}, {ae, 22, "CC_RCC_AEM_GREEN_MODE"}, {ae, 16, "Unknown"}, {ae, 23, "Unknown"},
        // Aperture: two codes per stop third, empty without a row.
        {av, 0x0C, "1.2"}, {av, 0x0D, "1.2"}, {av, 0x2D, "5.0"}, {av, 0x70, "91"}, {av, 9, ""}, {av, 0x71, ""},
        // ISO is computed.
        {iso, 0, "CC_RCC_AUTO"}, {iso, 0x40, "50"}, {iso, 0x43, "62"}, {iso, 0x45, "80"}, {iso, 0x48, "100"},
        {iso, 0x4B, "125"}, {iso, 0x4D, "160"}, {iso, 0x55, "320"}, {iso, 0x5D, "640"}, {iso, 0x60, "800"},
        {iso, 0x65, "1250"}, {iso, 0x68, "1600"}, {iso, 0x6D, "2500"}, {iso, 0x7D, "10000"}, {iso, 0x98, "102400"},
        {iso, 0x49, ""},
        // Exposure compensation: " EV" on every row, hexadecimal without a row.
        {ev, 0x00, "0 EV"}, {ev, 0x03, "+1/3 EV"}, {ev, 0x1B, "+3 1/3 EV"}, {ev, 0xE5, "-3 1/3 EV"},
        {ev, 0x23, "+4 1/3 EV"}, {ev, 0xDD, "-4 1/3 EV"}, {ev, 0x1D, "+3 2/3 EV"}, {ev, 0xDB, "-4 2/3 EV"},
        {ev, 0xD8, "-5 EV"}, {ev, 0x1C, "1c"}, {ev, 0x24, "24"}, {ev, 0xFFFFFFFF, "RCC_Unknown"},
        // Flash compensation: within three stops only.
        {flash, 0x18, "+3"}, {flash, 0xFD, "-1/3"}, {flash, 0x1C, ""}, {flash, 0xFFFFFFFF, "RCC_Unknown"},
        // White balance and its temperature.
        {wb, 0, "Auto"}, {wb, 9, "Color Temperature"}, {wb, 21, "Custom 5"}, {wb, 23, "Auto (white priority)"},
        {wb, 7, ""}, {wb, 17, ""},
        {temp, 5200, "5200K"},
        // Depth-of-field preview, live-view display, drive mode.
        {dof, 0, "OFF"}, {dof, 1, "ON"},
        {lvMode, 0, "CC_LvMode_Still_Display"}, {lvMode, 3, "CC_LvMode_Still_Display"},
        {lvMode, 1, "CC_LvMode_ExpSim_Display"}, {lvMode, 2, "CC_LvMode_Movie_Display"}, {lvMode, 4, ""},
        {drive, 0, "CC_Single_Shot"}, {drive, 1, "CC_Continuous_LS"}, {drive, 17, "Self timer"},
        {drive, 20, "Continuous (silent)"}, {drive, 4, "CC_Continuous_HS"}, {drive, 5, "CC_Continuous_LS"},
        {drive, 7, "Continuous timer"}, {drive, 3, "ALS_UNKNOWN"},
        // Quality words.
        {quality, 0x31, "Fine Large JPEG"}, {quality, 0x21, "Normal Large JPEG"}, {quality, 0x01, "Large JPEG"},
        {quality, 0x46, "RAW"}, {quality, 0x146, "SRAW1"}, {quality, 0x346, "346 "}, {quality, 0x36, "CRAW"},
        {quality, 0x310036, "CRAW + Fine Large JPEG"}, {quality, 0x136, "136 "},
        {quality, 0x310046, "RAW + Fine Large JPEG"}, {quality, 0xE31, "Fine Small1 JPEG"},
        {quality, 0x731, "731 "}, {quality, 0x33, "33 "}, {quality, 0x51, "51 "},
        // The second image's size uses all its bits: Small3 is not Large.
        {quality, 0x10310046, "RAW + Fine Small3 JPEG"}, {quality, 0x0F210046, "RAW + Normal Small2 JPEG"},
    };
    PtpLogCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(labelOf(c.prop, c.value), c.label) << std::hex << c.prop->propCode() << " " << c.value;
    }
    EXPECT_TRUE(log.contains({"Completely unfamiliar ISO value", "              73"}));
    // Labels by enumeration element: an ordinal beyond the list reads empty.
    EXPECT_EQ(text(quality->itemName(1)), "");
    EXPECT_EQ(text(av->itemName(-1)), "");
    EXPECT_EQ(text(drive->itemName(-1)), "ALS_UNKNOWN");
}

TEST_F(CanonProps, SingleValueClasses)
{
    auto battery = prop<CPtpPropCanonBatteryLevel>(ptBattery);
    for (auto [value, percent] : {std::pair<uint32_t, int32_t>{0, 5}, {1, 50}, {2, 100}, {3, 0}, {4, 75}, {5, 25}, {7, 0}}) {
        report(enumDesc(0xD111, value, {value}, false));
        EXPECT_EQ(battery->currentItem(), percent) << value;
        EXPECT_EQ(text(battery->itemName(0)), "");
    }
    // Each focus item reads its own mode; a current mode the list lacks (the lens switch at
    // MF while the body lists its autofocus modes, as the 60D does) closes the list.
    auto focus = prop<CPtpPropCanonFocusMode>(ptFocusMode);
    report(enumDesc(0xD108, 3, {0, 3}));
    EXPECT_EQ(text(focus->itemName(0)), "AF");
    EXPECT_EQ(text(focus->itemName(1)), "MF");
    EXPECT_EQ(text(focus->itemName(5)), "");
    EXPECT_EQ(text(focus->currentItemName()), "MF");
    report(enumDesc(0xD108, 3, {0, 2, 1}));
    EXPECT_EQ(focus->numItems(), 4);
    EXPECT_EQ(focus->currentItem(), 3);
    EXPECT_EQ(text(focus->currentItemName()), "MF");
    EXPECT_EQ(text(focus->itemName(1)), "AF");
    EXPECT_TRUE(camera->lensInManualMode());
    report(enumDesc(0xD108, 2, {0, 2, 1}));
    EXPECT_EQ(focus->numItems(), 3);
    EXPECT_EQ(text(focus->currentItemName()), "AF");
    EXPECT_FALSE(camera->lensInManualMode());

    auto dof = prop<CPtpPropCanonDOF>(ptDof);
    report(enumDesc(0xD1B2, 1, {0, 1}));
    EXPECT_EQ(dof->currentItemId(), 1u);
    EXPECT_EQ(std::make_shared<CPtpPropCanonDOF>(std::weak_ptr<CCameraPtp>())->currentItemId(), 0xFFFFFFFFu);

    auto ae = prop<CPtpPropCanonAEMode>(ptExposureMode);
    report(enumDesc(0xD105, 2, {0, 1, 2, 3, 4}));
    EXPECT_TRUE(ae->isManualMode());
    report(enumDesc(0xD105, 4, {0, 1, 2, 3, 4}));
    EXPECT_FALSE(ae->isManualMode());

    EXPECT_EQ(CPtpPropCanonShootingMode::shootingModeForId(20), 1u);
    EXPECT_EQ(CPtpPropCanonShootingMode::shootingModeForId(19), 0u);
    EXPECT_EQ(CPtpPropCanonShootingMode::shootingModeForId(4), 2u);
    EXPECT_EQ(CPtpPropCanonShootingMode::shootingModeForId(5), 1u);
    EXPECT_EQ(CPtpPropCanonShootingMode::shootingModeForId(16), 3u);

    auto focal = prop<CPtpPropCanonFocalLength>(ptFocalLength);
    EXPECT_EQ(focal->numItems(), 1);
    EXPECT_EQ(text(focal->itemName(0)), "0");
    EXPECT_EQ(focal->setValue(1), -3);
    EXPECT_FALSE(focal->canWrite());
}

TEST_F(CanonProps, LiveViewDisplayModeAndColourTemperatureFollowTheirSettings)
{
    ptp->markSessionOpen(true);
    auto lvMode = prop<CPtpPropCanonLvDisplayMode>(ptLvExposureSimulation);
    report(enumDesc(0xD1BC, 2, {0, 1, 2}));
    EXPECT_FALSE(lvMode->canWrite());
    report(enumDesc(0xD1BC, 0, {0, 1, 2}));
    EXPECT_TRUE(lvMode->canWrite());
    EXPECT_FALSE(lvMode->exposureSimulationEnabled());
    EXPECT_EQ(lvMode->enableExposureSimulation(true), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xD1BC, 1}}));

    // The temperature can be set only while white balance is "Color Temperature".
    auto temp = prop<CPtpPropCanonWBColorTemp>(ptWbColorTemp);
    int tempChanges = 0;
    slots += camera->properties()->signalPropertyChanged().connect([&](enPropType t) { tempChanges += t == ptWbColorTemp; });
    report(enumDesc(0xD10A, 5200, {5200, 5300}));
    report(enumDesc(0xD109, 0, {0, 9}));
    EXPECT_FALSE(temp->canWrite());
    const int before = tempChanges;
    report(enumDesc(0xD109, 9, {0, 9}));
    EXPECT_TRUE(temp->canWrite());
    EXPECT_GT(tempChanges, before);
    report(enumDesc(0xD10A, 5200, {5200, 5300}, false));
    EXPECT_FALSE(temp->canWrite());
}

TEST_F(CanonProps, MirrorLockUpOfTheNewerBodies)
{
    auto mlu = prop<CPtpPropCanonNewMLU>(ptMlu);
    ASSERT_NE(mlu, nullptr);
    PtpLogCapture log;
    EXPECT_EQ(mlu->readProp(), -1);
    EXPECT_TRUE(log.contains({"property \"PTPCanonProp_MLU\" doesn't exist"}));
    report(enumDesc(0xD13A, 1, {0, 1}));
    EXPECT_EQ(mlu->currentItemId(), 1u);
    EXPECT_TRUE(canon->mluIsOn());
    EXPECT_EQ(mlu->setValue(0), -3);
    EXPECT_EQ(mlu->numItems(), 0);
    EXPECT_FALSE(mlu->canWrite());
}

namespace {
class CanonPropsOlderBody : public CanonProps
{
protected:
    const char* deviceName() const override { return "Canon EOS 60D"; }
    int32_t cameraModel() const override { return 53; }
};
} // namespace

TEST_F(CanonPropsOlderBody, MirrorLockUpFromTheCustomFunction)
{
    auto mlu = prop<CPtpPropCanonMLU>(ptMlu);
    ASSERT_NE(mlu, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<CPtpPropCanonNewMLU>(mlu), nullptr);
    EXPECT_EQ(mlu->propCode(), 0xD1A0);
    PtpLogCapture log;
    EXPECT_EQ(mlu->readProp(), -1);
    EXPECT_TRUE(log.contains({"MLU property is not supported"}));
    ptp->m_cfnValues[0x60F] = 1;
    EXPECT_EQ(mlu->readProp(), ZQ_OK);
    EXPECT_EQ(mlu->currentItemId(), 1u);
    EXPECT_TRUE(CCameraPtpCanon::hasOldMluProperty(cmCanon60D));
    EXPECT_FALSE(CCameraPtpCanon::hasOldMluProperty(cmCanon5DMarkIV));
}

TEST_F(CanonProps, RealEventListGivesTheRightLabels)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real EOS event list not checked";
    }
    const std::vector<uint8_t> raw = ptpcaptures::readFile(folder + "/canon-eos-getevent.bin");
    ASSERT_EQ(raw.size(), 5941u);
    ptp->m_captureDestinationSet = true;
    auto t = std::make_shared<CPtpTransaction>(0x9116, 0);
    t->m_retCode = PTP_RC_OK;
    t->m_inData = CByteArray(raw.data(), 5824);
    ptp->receivedEventList(t);

    // Each property object was re-read as its descriptor arrived.
    EXPECT_EQ(text(camera->properties()->propertyByType(ptExposureMode)->currentItemName()), "M");
    auto speed = prop<CPtpPropCanonShSpeed>(ptShutterSpeed);
    EXPECT_EQ(text(speed->currentItemName()), "2\"5");
    EXPECT_FLOAT_EQ(canon->currentExposureTime(), 2.5f);
    EXPECT_EQ(text(camera->properties()->propertyByType(ptIso)->currentItemName()), "3200");
    auto iso = prop<CPtpPropCanonIso>(ptIso);
    std::vector<std::string> isoLabels;
    for (int32_t i = 0; i < iso->numItems(); ++i) {
        isoLabels.push_back(text(iso->itemName(i)));
    }
    EXPECT_EQ(isoLabels, (std::vector<std::string>{"CC_RCC_AUTO", "100", "200", "400", "800", "1600", "3200", "6400",
                                                   "12800"}));
    auto quality = prop<CPtpPropCanonImageQual>(ptImageQuality);
    EXPECT_EQ(text(quality->currentItemName()), "Fine Large JPEG");
    std::vector<std::string> qualities;
    for (int32_t i = 0; i < quality->numItems(); ++i) {
        qualities.push_back(text(quality->itemName(i)));
    }
    EXPECT_EQ(qualities, (std::vector<std::string>{"Fine Large JPEG", "Normal Large JPEG", "Fine Medium JPEG",
                                                   "Normal Medium JPEG", "Fine Small1 JPEG", "Normal Small1 JPEG",
                                                   "Fine Small2 JPEG", "Fine Small3 JPEG", "RAW + Fine Large JPEG",
                                                   "RAW"}));
    EXPECT_EQ(camera->properties()->propertyByType(ptBattery)->currentItem(), 50);
    // No lens aperture reported (value 0, empty list): no label.
    EXPECT_EQ(text(camera->properties()->propertyByType(ptAperture)->currentItemName()), "");
    EXPECT_EQ(text(camera->properties()->propertyByType(ptWb)->currentItemName()), "Shade");
    EXPECT_EQ(text(camera->properties()->propertyByType(ptFocusMode)->currentItemName()), "MF");
    EXPECT_EQ(text(camera->properties()->propertyByType(ptShootingMode)->currentItemName()), "Self timer");
    // Shots left, as the camera counts them.
    EXPECT_EQ(ptp->getProperty(0xD11B).currentValue.toUInt32(), 0xC03u);
    // Every value this body lists reads as a label.
    for (enPropType kind : {ptShutterSpeed, ptIso, ptExposureCompensation, ptShootingMode, ptFocusMode, ptWb,
                            ptImageQuality}) {
        std::shared_ptr<CCameraPropBase> p = camera->properties()->propertyByType(kind);
        ASSERT_TRUE(p) << kind;
        for (int32_t i = 0; i < p->numItems(); ++i) {
            const std::string label = text(p->itemName(i));
            EXPECT_FALSE(label.empty() || label == "ALS_UNKNOWN" || label == "Unknown" || label.back() == ' ')
                << "kind " << kind << " value " << p->itemId(i) << ": '" << label << "'";
        }
    }
}

TEST_F(CanonPropsOlderBody, RealEos60dEventListGivesTheRightLabels)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real EOS 60D log not checked";
    }
    const auto dumps = ptpcaptures::hexDumps(folder + "/canon-eos-60d.debug.log");
    // The largest GetEvent data phase (the one with every descriptor): its container
    // header, then the pieces of the long answer as the tool read them, up to its length.
    std::vector<uint8_t> data;
    for (size_t i = 0; i < dumps.size(); ++i) {
        // The first piece claims the whole length, so it is read field by field here.
        const std::vector<uint8_t>& d = dumps[i];
        if (d.size() < 12) {
            continue;
        }
        PtpUsbContainerHeader header;
        header.length = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
        header.type = uint16_t(d[4] | d[5] << 8);
        header.code = uint16_t(d[6] | d[7] << 8);
        if (header.type != 2 || header.code != 0x9116 || header.length < 12) {
            continue;
        }
        std::vector<uint8_t> whole = dumps[i];
        for (size_t j = i + 1; j < dumps.size() && whole.size() < header.length; ++j) {
            whole.insert(whole.end(), dumps[j].begin(), dumps[j].end());
        }
        ASSERT_GE(whole.size(), header.length);
        if (header.length - 12 > data.size()) {
            data.assign(whole.begin() + 12, whole.begin() + header.length);
        }
    }
    ASSERT_GT(data.size(), 1000u);
    ptp->m_captureDestinationSet = true;
    auto t = std::make_shared<CPtpTransaction>(0x9116, 0);
    t->m_retCode = PTP_RC_OK;
    t->m_inData = CByteArray(data.data(), data.size());
    ptp->receivedEventList(t);

    auto props = camera->properties();
    EXPECT_EQ(text(props->propertyByType(ptExposureMode)->currentItemName()), "Av");
    EXPECT_EQ(text(props->propertyByType(ptAperture)->currentItemName()), "4");
    EXPECT_EQ(text(props->propertyByType(ptIso)->currentItemName()), "1600");
    EXPECT_EQ(text(props->propertyByType(ptWb)->currentItemName()), "Auto");
    EXPECT_EQ(props->propertyByType(ptBattery)->currentItem(), 50);
    const std::string quality = text(props->propertyByType(ptImageQuality)->currentItemName());
    EXPECT_EQ(quality, text(CPtpPropCanonImageQual(camera).labelOfWord(ptp->getProperty(0xD120).currentValue.toUInt32())));
    EXPECT_FALSE(quality.empty());
    // Shots left, as the camera counts them.
    EXPECT_EQ(ptp->getProperty(0xD11B).currentValue.toUInt32(), 0xF62u);
    // Its custom functions, one group a record: twenty functions, no group read as one,
    // and mirror lock-up off.
    EXPECT_EQ(ptp->m_cfnValues.size(), 20u);
    for (uint32_t group = 1; group <= 4; ++group) {
        EXPECT_FALSE(ptp->cFnExists(group)) << group;
    }
    auto mlu = prop<CPtpPropCanonMLU>(ptMlu);
    ASSERT_NE(mlu, nullptr);
    EXPECT_EQ(mlu->readProp(), ZQ_OK);
    EXPECT_EQ(mlu->currentItemId(), 0u);
}

// ---------------------------------------------------------------------------------------
// Every value a real body lists gets a label

namespace {

// The values a body lists per property, as the decoded summaries record them ("suppval[i]
// of d106 is 0x4."), and its current values.
struct CanonBodyValues
{
    std::map<uint16_t, std::vector<uint32_t>> listed;
    std::map<uint16_t, uint32_t> current;
};

CanonBodyValues canonBodyValues(const std::string& file)
{
    CanonBodyValues out;
    std::ifstream in(file);
    std::string line;
    const std::regex listed("suppval\\[[0-9]+\\] of ([0-9a-f]{4}) is 0x([0-9a-f]+)");
    const std::regex current("currentvalue of ([0-9a-f]{4}) is ([0-9a-fx]+)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, listed)) {
            auto& values = out.listed[uint16_t(std::stoul(m[1].str(), nullptr, 16))];
            const uint32_t v = uint32_t(std::stoul(m[2].str(), nullptr, 16));
            if (std::find(values.begin(), values.end(), v) == values.end()) {
                values.push_back(v);
            }
        } else if (std::regex_search(line, m, current)) {
            out.current[uint16_t(std::stoul(m[1].str(), nullptr, 16))] = uint32_t(std::stoul(m[2].str(), nullptr, 16));
        }
    }
    return out;
}

// The summaries write an image-quality setting as one 16-bit value: per image four bits of
// size (small 1-3 one lower than on the wire) and four of compression, with 8 added for a
// RAW image. The camera's quality word, as the PTP layer folds the camera's records.
uint32_t qualityWordOfSummary(uint32_t v)
{
    uint32_t word = 0;
    for (int image = 0; image < 2; ++image) {
        uint32_t size = (v >> (12 - 8 * image)) & 0xF;
        uint32_t compression = (v >> (8 - 8 * image)) & 0xF;
        if (image == 1 && size == 0 && compression == 0) {
            break;
        }
        const bool raw = (compression & 8) != 0 || compression == 4;
        compression &= 7;
        if (size >= 0xD) {
            ++size;
        }
        const uint32_t half = (raw ? 6u : 1u) | compression << 4 | size << 8;
        word |= half << (16 * image);
    }
    return word;
}

// A label that says the value is unknown: empty, an unknown text, or a fallback in
// hexadecimal (the quality's ends in a blank; a compensation without a row lacks " EV").
bool unlabelled(uint16_t code, const std::string& label)
{
    if (label.empty() || label == "Unknown" || label == "ALS_UNKNOWN" || label == "RCC_Unknown") {
        return true;
    }
    if (label.back() == ' ') {
        return true;
    }
    return code == 0xD104 && (label.size() < 3 || label.compare(label.size() - 3, 3, " EV") != 0);
}

} // namespace

TEST_F(CanonProps, EveryValueOfTheRealBodiesGetsALabel)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty()) {
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): real bodies not checked";
    }
    const struct
    {
        enPropType type;
        uint16_t code;
    } properties[] = {
        {ptAperture, 0xD101}, {ptShutterSpeed, 0xD102}, {ptIso, 0xD103}, {ptExposureCompensation, 0xD104},
        {ptShootingMode, 0xD106}, {ptFocusMode, 0xD108}, {ptWb, 0xD109}, {ptImageQuality, 0xD120},
    };
    const char* bodies[] = {"canon-eos-60d.debug.log", "canon-eos5dmark3.summary.txt", "canon-eos1300d.summary.txt",
                            "canon-eos-r.summary.txt"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const CanonBodyValues values = canonBodyValues(folder + "/" + body);
        ASSERT_FALSE(values.listed.empty());
        for (const auto& p : properties) {
            auto it = values.listed.find(p.code);
            if (it == values.listed.end()) {
                continue; // a value the body only reports (no list): nothing to choose from
            }
            std::vector<uint32_t> list = it->second;
            if (p.code == 0xD120) {
                std::transform(list.begin(), list.end(), list.begin(), qualityWordOfSummary);
            }
            auto c = values.current.find(p.code);
            const uint32_t current = c != values.current.end() && p.code != 0xD120 ? c->second : list.front();
            report(enumDesc(p.code, current, list));
            std::shared_ptr<CCameraPropBase> prop = camera->properties()->propertyByType(p.type);
            ASSERT_TRUE(prop) << p.type;
            ASSERT_GE(prop->numItems(), int32_t(list.size())) << std::hex << p.code;
            for (int32_t i = 0; i < prop->numItems(); ++i) {
                const std::string label = text(prop->itemName(i));
                EXPECT_FALSE(unlabelled(p.code, label)) << std::hex << p.code << " value " << prop->itemId(i) << ": '"
                                                << label << "'";
            }
            EXPECT_FALSE(unlabelled(p.code, text(prop->currentItemName()))) << std::hex << p.code;
        }
    }
    // The continuous drive modes of the 60D and the EOS R can be chosen.
    for (const char* body : {"canon-eos-60d.debug.log", "canon-eos-r.summary.txt"}) {
        const CanonBodyValues values = canonBodyValues(folder + "/" + body);
        report(enumDesc(0xD106, 0, values.listed.at(0xD106)));
        EXPECT_NE(canon->shootingModeId(CCamera::ContinuousLS), 0xFFFFFFFFu) << body;
    }
}
