// Gesture actions: the action names, the gesture settings with their defaults, and actions
// that run only while the four controllers they call exist.
#include "controllers/remote/ccustomactions.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"

#include "support/cntcorefixture.h"

#include <gtest/gtest.h>

using qrtest::CoreRuntime;
using qrtest::makeRecording;
using qrtest::RecordingMakers;
using Set = CControllersRemote;

TEST(GestureActions, NameEachActionByItsTranslationKey)
{
    const char* expected[] = {"ALS_ZOOM", "CC_Fullscreen", "ALS_PREVIEW", "CC_GetImage_Caption",
                              "CC_StartStack_Caption", "CC_AF_Caption", "CC_Toggle_Live_View",
                              "CC_DetectFocus_Caption", "CC_Highlight_Overexposure", "CC_Scan_BarCode",
                              "CC_Start_Stop_Video_Recording", "CC_Show_Photo_Browser", "CC_AF_And_Shoot"};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(CCustomActions::actionNameAlias(CCustomActions::ActionType(i)), CString(expected[i])) << i;
    for (int i : {-1, 13, 100})
        EXPECT_TRUE(CCustomActions::actionNameAlias(CCustomActions::ActionType(i)).isEmpty()) << i;
}

TEST(GestureActions, ReadEachGesturesActionWithItsDefault)
{
    PrivateSettings settings;
    struct Case
    {
        CCustomActions::ControllerType view;
        CCustomActions::UserAction gesture;
        const char* key; // empty: the gesture has none
        int defaultAction;
    };
    const Case cases[] = {
        {CCustomActions::ctLiveView, CCustomActions::uaTap, "Preferences/UserDefines/LiveViewTap", 0},
        {CCustomActions::ctLiveView, CCustomActions::uaThreeFingerTap, "Preferences/UserDefines/LiveViewTap3Fingers", 11},
        {CCustomActions::ctLiveView, CCustomActions::uaLongTap, "Preferences/UserDefines/LiveViewLongTap", 5},
        {CCustomActions::ctMainWindow, CCustomActions::uaTap, "Preferences/UserDefines/YTTap", 1},
        {CCustomActions::ctMainWindow, CCustomActions::uaThreeFingerTap, "", -1},
        {CCustomActions::ctMainWindow, CCustomActions::uaLongTap, "Preferences/UserDefines/YTLongTap", 2},
        {CCustomActions::ctLiveView, CCustomActions::UserAction(3), "", -1},
        {CCustomActions::ControllerType(2), CCustomActions::uaTap, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CCustomActions::gestureKey(c.view, c.gesture), CString(c.key)) << c.key;
        EXPECT_EQ(CCustomActions::configuredAction(c.view, c.gesture), c.defaultAction) << c.key;
    }
    CSettings(false).setValue("Preferences/UserDefines/LiveViewLongTap", ZQVariant(12));
    EXPECT_EQ(CCustomActions::configuredAction(CCustomActions::ctLiveView, CCustomActions::uaLongTap), 12);
}

// Action 9 (scan a bar code) calls none of the four controllers, yet it too runs only when
// all four exist; a stored value outside 0 to 12 runs nothing.
TEST(GestureActions, RunOnlyWithTheirFourControllers)
{
    {
        // The set without its live-view controller.
        RecordingMakers without{{Set::ctLiveView, nullptr}};
        CoreRuntime runtime;
        const std::shared_ptr<Set> root = runtime.createRootSet();
        int scans = 0;
        CSlot slot = root->customActions()->m_signalScanBarCode.connect(std::function<void()>([&] { ++scans; }));
        root->customActions()->performAction(CCustomActions::atScanBarCode);
        EXPECT_EQ(scans, 0);
    }
    RecordingMakers makers{{Set::ctMainWindow, &makeRecording<0>},
                           {Set::ctFocusBracketing, &makeRecording<5>},
                           {Set::ctLiveView, &makeRecording<7>},
                           {Set::ctHistogram, &makeRecording<8>}};
    CoreRuntime runtime;
    const std::shared_ptr<Set> root = runtime.createRootSet();
    const std::shared_ptr<CCustomActions> actions = root->customActions();
    int scans = 0;
    CSlot slot = actions->m_signalScanBarCode.connect(std::function<void()>([&] { ++scans; }));
    actions->performAction(CCustomActions::atScanBarCode);
    EXPECT_EQ(scans, 1);

    CSettings settings(false);
    settings.setValue("Preferences/UserDefines/YTTap", ZQVariant(9));
    actions->performAction(CCustomActions::ctMainWindow, CCustomActions::uaTap);
    EXPECT_EQ(scans, 2);
    for (int stored : {13, -1}) {
        settings.setValue("Preferences/UserDefines/YTTap", ZQVariant(stored));
        actions->performAction(CCustomActions::ctMainWindow, CCustomActions::uaTap);
    }
    // No key for a three-finger tap on the main window, whatever is stored.
    settings.setValue("Preferences/UserDefines/LiveViewTap3Fingers", ZQVariant(9));
    actions->performAction(CCustomActions::ctMainWindow, CCustomActions::uaThreeFingerTap);
    EXPECT_EQ(scans, 2);
    actions->performAction(CCustomActions::ctLiveView, CCustomActions::uaThreeFingerTap);
    EXPECT_EQ(scans, 3);
}
