// The camera-settings and advanced-settings controllers with a Nikon body on Wi-Fi (our
// PTP/IP test camera on loopback): every combo box set and read back from the camera, a
// value the camera refuses leaves its control enabled again on the camera's value, the
// hyperfocal calculator following the camera, and the image-quality order and texts.
#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "controllers/remote/ccntcamerasettings_p.h"
#include "controllers/remote/ccnthyperfocalcalc.h"

#include "ccamera.h"
#include "core/csettings.h"
#include "devicelist/cdevicelistinfo.h"

#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using Cs = CCntCameraSettings;
using As = CCntAdvancedSettings;

namespace {

template <class Controller>
std::string idsOf(const Controller& c, int control)
{
    std::ostringstream out;
    for (const auto& item : c.comboboxItems(control))
        out << item.id << " ";
    return out.str();
}

template <class Controller>
bool lists(const Controller& c, int control, int32_t id)
{
    for (const auto& item : c.comboboxItems(control))
        if (item.id == id)
            return true;
    return false;
}

class SettingsWithCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.addExposureSettings();
        ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        settings = root->cameraSettings();
        advanced = root->advancedSettings();
        ASSERT_TRUE(settings && advanced);
        nameSlot = settings->signalSetCameraName().connect([this](CString name) { lastName = name.toStdString(); });
        ASSERT_TRUE(runtime.connectCamera(camera));
        ASSERT_TRUE(runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; }));
    }
    void TearDown() override
    {
        if (runtime.cameraNode && runtime.factory->deviceList)
            runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
        runtime.tickUntil([&] { return !root || !root->deviceListInfo(); }, 30);
        runtime.cameraNode.reset();
        camera.stop();
    }

    // The user picks `id` in `control`; true once the camera holds it, the control shows it
    // and is enabled again.
    template <class Controller>
    ::testing::AssertionResult pick(Controller& c, int control, uint16_t code, int32_t id)
    {
        if (!runtime.tickUntil([&] { return c.controlState(control).enabled && lists(c, control, id); }))
            return ::testing::AssertionFailure() << "control " << control << " never offered " << id << " (ids: "
                                                 << idsOf(c, control) << ")";
        c.setCameraProperty(typename Controller::ControlType(control), unsigned(id));
        if (c.controlState(control).enabled)
            return ::testing::AssertionFailure() << "control " << control << " stayed enabled while its program ran";
        if (!runtime.tickUntil([&] {
                return camera.propertyValue(code) == uint32_t(id) && c.controlState(control).enabled
                       && c.controlState(control).currentItemId == id;
            }))
            return ::testing::AssertionFailure() << "control " << control << ": camera holds "
                                                 << camera.propertyValue(code) << ", control shows "
                                                 << c.controlState(control).currentItemId;
        return ::testing::AssertionSuccess();
    }

    PtpIpResponder camera;
    qrtest::CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<Cs> settings;
    std::shared_ptr<As> advanced;
    std::string lastName;
    CSlot nameSlot;
};

} // namespace

TEST_F(SettingsWithCamera, EachComboIsSetAndReadBackFromTheCamera)
{
    struct Case
    {
        const char* what;
        int control;
        uint16_t code;
        int32_t id;
    };
    const Case cases[] = {
        {"exposure mode A", Cs::ctExposureMode, 0x500E, 3},
        {"shutter speed 1/250 s", Cs::ctShutterSpeed, 0xD100, 40},
        {"aperture f/8", Cs::ctAperture, 0x5007, 800},
        {"ISO 400", Cs::ctIso, 0x500F, 400},
        {"exposure compensation +1/3", Cs::ctExposureCompensation, 0x5010, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(pick(*settings, c.control, c.code, c.id));
    }
    EXPECT_FALSE(lastName.empty());
    EXPECT_TRUE(settings->controlState(Cs::ctCameraSelection).enabled);
    EXPECT_TRUE(settings->controlState(Cs::ctBattery).visible);

    EXPECT_TRUE(pick(*advanced, As::ctFlashMode, 0x500C, 3));
    EXPECT_TRUE(pick(*advanced, As::ctWhiteBalance, 0x5005, 6));
    EXPECT_EQ(camera.whiteBalance(), 6);
}

// The camera refuses a value: the program fails, and the control comes back enabled on the
// value the camera kept.
TEST_F(SettingsWithCamera, ARefusedValueReEnablesItsControl)
{
    camera.refuseValue(0x5007, 1100);
    camera.refuseValue(0x500C, 4);
    ASSERT_TRUE(runtime.tickUntil([&] {
        return settings->controlState(Cs::ctAperture).enabled && lists(*settings, Cs::ctAperture, 1100)
               && advanced->controlState(As::ctFlashMode).enabled && lists(*advanced, As::ctFlashMode, 4);
    }));
    const int32_t aperture = settings->controlState(Cs::ctAperture).currentItemId;
    settings->setCameraProperty(Cs::ctAperture, 1100);
    advanced->setCameraProperty(As::ctFlashMode, 4);
    EXPECT_FALSE(settings->controlState(Cs::ctAperture).enabled);
    EXPECT_FALSE(advanced->controlState(As::ctFlashMode).enabled);
    EXPECT_TRUE(runtime.tickUntil([&] {
        return settings->controlState(Cs::ctAperture).enabled && advanced->controlState(As::ctFlashMode).enabled;
    }));
    EXPECT_EQ(settings->controlState(Cs::ctAperture).currentItemId, aperture);
    EXPECT_EQ(camera.propertyValue(0x5007), uint32_t(aperture));
    EXPECT_EQ(advanced->controlState(As::ctFlashMode).currentItemId, int32_t(camera.propertyValue(0x500C)));
    // The camera still takes another value afterwards.
    EXPECT_TRUE(pick(*settings, Cs::ctAperture, 0x5007, 400));
}

// The battery level is published at once when it is not low; when the session closes every
// combo box is cleared and disabled, and the battery indicator is hidden with the level -1.
TEST_F(SettingsWithCamera, BatteryAndSessionClosing)
{
    std::vector<int> levels;
    std::vector<int> cleared;
    CSlotHolder slots;
    slots += settings->signalBateryValChanged().connect([&](int level) { levels.push_back(level); });
    slots += settings->signalClearCB().connect([&](Cs::ControlType type) { cleared.push_back(type); });
    ASSERT_TRUE(runtime.tickUntil([&] { return settings->controlState(Cs::ctBattery).value.toInt32() == 80; }));
    EXPECT_TRUE(settings->controlState(Cs::ctBattery).visible);

    levels.clear();
    cleared.clear();
    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    ASSERT_TRUE(runtime.tickUntil([&] { return !root->deviceListInfo() && !levels.empty(); }));
    root->onUpdate(0);
    EXPECT_EQ(levels.back(), -1);
    for (int type = Cs::ctExposureMode; type <= Cs::ctImageQuality; ++type) {
        EXPECT_NE(std::find(cleared.begin(), cleared.end(), type), cleared.end()) << type;
        EXPECT_FALSE(settings->controlState(type).enabled) << type;
    }
    EXPECT_FALSE(settings->controlState(Cs::ctBattery).visible);
    EXPECT_TRUE(settings->controlState(Cs::ctCameraSelection).visible);
    runtime.cameraNode.reset(); // disconnected already
}

// A view that echoes a refilled combo box's selection back while the controller delivers its
// notifications sends nothing to the camera.
TEST_F(SettingsWithCamera, SelectionsEchoedDuringDeliveryAreIgnored)
{
    ASSERT_TRUE(runtime.tickUntil([&] { return settings->controlState(Cs::ctIso).enabled; }));
    const uint32_t iso = camera.propertyValue(0x500F);
    int echoes = 0;
    CSlot echo = settings->signalSetCurrentCBItem().connect([&](Cs::ControlType type, int) {
        if (type == Cs::ctIso) {
            ++echoes;
            settings->setCameraProperty(Cs::ctIso, 1600);
        }
    });
    settings->updateUI();
    root->onUpdate(0);
    EXPECT_GE(echoes, 1);
    EXPECT_TRUE(settings->controlState(Cs::ctIso).enabled);
    for (int i = 0; i < 20; ++i)
        runtime.core->onUpdate();
    EXPECT_EQ(camera.propertyValue(0x500F), iso);
}

TEST_F(SettingsWithCamera, ExposureSimulationFollowsTheCamera)
{
    if (!runtime.cameraNode->camera()->property(ptLvExposureSimulation))
        GTEST_SKIP() << "this body has no exposure simulation";
    ASSERT_TRUE(runtime.tickUntil([&] { return advanced->controlState(As::ctLvExposureSimulation).enabled; }));
    EXPECT_FALSE(advanced->controlState(As::ctLvExposureSimulation).pushed);
    advanced->enableExposureSimulation(true);
    EXPECT_TRUE(runtime.tickUntil([&] {
        return camera.propertyValue(0xD1A5) == 1 && advanced->controlState(As::ctLvExposureSimulation).pushed;
    }));
}

// The hyperfocal calculator follows the connected body: its model and image width are kept
// for later, a full-frame body selects 0.030 mm, and the focal length and aperture come from
// the camera.
TEST_F(SettingsWithCamera, HyperfocalCalculatorFollowsTheCamera)
{
    const std::shared_ptr<CCntHyperFocalCalc> calc = root->hfCalc();
    ASSERT_TRUE(calc);
    ASSERT_TRUE(runtime.tickUntil([&] { return calc->focalLen() == 50 && calc->aperture() == 5.6; }))
        << calc->focalLen() << " mm, f/" << calc->aperture();
    CSettings ini(false);
    EXPECT_EQ(ini.value("LastConnectedCameraModel", ZQVariant(0)).toInt32(), int(runtime.cameraNode->camera()->model()));
    EXPECT_EQ(ini.value("LastCameraConnectedImageWidth", ZQVariant(0)).toInt32(),
              int(runtime.cameraNode->camera()->maxImageSize().width()));
    EXPECT_EQ(ini.value("HyperFocalCalculator/CoC", ZQVariant(0)).toInt32(), int(CCntHyperFocalCalc::coc030));
    // The camera's new aperture reaches the calculator.
    EXPECT_TRUE(pick(*settings, Cs::ctAperture, 0x5007, 800));
    EXPECT_TRUE(runtime.tickUntil([&] { return calc->aperture() == 8; })) << calc->aperture();
}

TEST(CameraSettingsImageQuality, PreferredOrderAndTexts)
{
    using P = CCntCameraSettingsPrivate;
    const std::vector<CController::ComboboxItem> items = {
        {1, CString("JPEG Normal Small")}, {2, CString("JPEG Fine Small")}, {3, CString("RAW + JPEG Fine Large")},
        {4, CString("RAW")},               {5, CString("JPEG Fine Large")},
    };
    std::vector<int> order;
    for (const auto& item : P::preferredQualityOrder(items))
        order.push_back(item.id);
    EXPECT_EQ(order, (std::vector<int>{4, 5, 3, 2, 1}));
    EXPECT_EQ(P::findFineQuality(items, P::ifJpeg, P::isMedium), 0xFFFFFFFFu);
    const std::vector<CController::ComboboxItem> small = {{7, CString("SRAW + JPEG Fine Large")}};
    EXPECT_EQ(P::findFineQuality(small, P::ifRawPlusJpeg, P::isLarge), 0xFFFFFFFFu);

    PrivateSettings settings;
    EXPECT_EQ(P::retranslateImgQuality(CString("Large;;Fine")).toStdString(), "Large, , Fine");
}
