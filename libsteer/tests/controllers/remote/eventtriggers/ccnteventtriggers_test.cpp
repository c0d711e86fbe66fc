// The event-trigger controller without a window: its settings and their defaults (read back
// by Python's configparser), the stored cell list in its binary form (damaged, hostile and
// user-emptied lists), the combo box and check boxes it publishes, what switching detection,
// the source and the sound trigger queues, and the session hooks, which do their work on the
// controller's own tick.
#include "controllers/remote/eventtriggers/ccnteventtriggers.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"
#include "controllers/remote/eventtriggers/cmotiongrid.h"

#include "core/csettings.h"

#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>

namespace {

using ET = CCntEventTriggers;
using Zones = std::unordered_set<CPointx<int>>;

constexpr const char* kZones = "Preferences/Internal/Events/MotionDetectionEnabledGridZones";

CCntEventTriggersPrivate& privateOf(ET& triggers)
{
    return *std::dynamic_pointer_cast<CCntEventTriggersPrivate>(triggers.privatePart());
}

void tick(ET& triggers)
{
    triggers.privatePart()->onUpdate(0);
}

// What the controller queues towards its host, in order.
struct HostView
{
    explicit HostView(ET& t)
    {
        slots += t.signal_startExternalCameraPreview().connect(
            [this](ET::MotionSource s) { lines.push_back("start preview " + std::to_string(s)); });
        slots += t.signal_stopExternalCameraPreview().connect([this] { lines.push_back("stop preview"); });
        slots += t.signal_startAudioStreaming().connect([this] { lines.push_back("start audio"); });
        slots += t.signal_StopAudioStreaming().connect([this] { lines.push_back("stop audio"); });
        slots += t.signalControlStateChanged().connect([this] { lines.push_back("state"); });
    }
    std::vector<std::string> lines;
    CSlotHolder slots;
};

CByteArray bytes(const std::vector<uint8_t>& b)
{
    return CByteArray(b.data(), b.size());
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& out, float f)
{
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}

// A list element as the settings hold it: kind, variant type, x, y.
std::vector<uint8_t> element(uint32_t kind, uint32_t type, float x, float y)
{
    std::vector<uint8_t> e;
    putU32(e, kind);
    putU32(e, type);
    putFloat(e, x);
    putFloat(e, y);
    return e;
}

std::vector<uint8_t> list(uint32_t count, const std::vector<std::vector<uint8_t>>& elements)
{
    std::vector<uint8_t> out;
    putU32(out, count);
    for (const auto& e : elements)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

} // namespace

TEST(EventTriggers, WithoutSettingsEveryCellIsWatchedAndTheListIsWrittenAtOnce)
{
    PrivateSettings settings;
    ET triggers;
    EXPECT_FALSE(triggers.motionDetectionEnabled());
    EXPECT_FALSE(triggers.audioTriggerEnabled());
    EXPECT_EQ(triggers.currentMotionSource(), ET::msLiveView);
    EXPECT_EQ(triggers.motionDetectionGridSize(), CSizex<int>(4, 3));
    Zones all;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            all.insert(CPointx<int>(x, y));
    EXPECT_EQ(triggers.selectedMotionDetectionZones(), all);
    EXPECT_EQ(privateOf(triggers).microphoneThreshold(), 50u);

    // The list is in the ini file already: 4 + 12 * 16 bytes.
    const CByteArray stored = CSettings(false).value(kZones, ZQVariant()).toByteArray();
    EXPECT_EQ(stored.getSize(), 4u + 12u * 16u);
    bool absent = true;
    const std::vector<CPointx<int>> back = CCntEventTriggersPrivate::readZoneList(stored, &absent);
    EXPECT_FALSE(absent);
    EXPECT_EQ(Zones(back.begin(), back.end()), all);
    const auto ini = qrtest::iniAsPython(qrtest::settingsFilePath());
    EXPECT_EQ(ini.count("Preferences/Internal/Events/MotionDetectionEnabledGridZones"), 1u);
}

TEST(EventTriggers, StoredCellListsAreReadWithinTheirBytes)
{
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool absent;
        std::vector<CPointx<int>> cells;
    } cases[] = {
        {"nothing stored", {}, true, {}},
        {"emptied by the user", list(0, {}), false, {}},
        {"two cells, rounded", list(2, {element(0, 9, 1.0f, 2.0f), element(0, 9, 2.6f, -0.2f)}), false, {{1, 2}, {3, 0}}},
        {"a count beyond the bytes", list(1000000, {element(0, 9, 1, 1)}), false, {{1, 1}}},
        {"a count with no element", list(0xffffffffu, {}), true, {}},
        {"a cut element", [] { auto b = list(1, {element(0, 9, 1, 1)}); b.resize(b.size() - 3); return b; }(), true, {}},
        {"shorter than a count", {1, 0}, true, {}},
        {"elements of another kind or type", list(3, {element(1, 9, 0, 0), element(0, 5, 0, 0), element(0, 9, 2, 2)}),
         false, {{2, 2}}},
        {"coordinates beyond int", list(1, {element(0, 9, 3.0e38f, -3.0e38f)}), false, {{-1, -1}}},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool absent = !c.absent;
        EXPECT_EQ(CCntEventTriggersPrivate::readZoneList(bytes(c.bytes), &absent), c.cells);
        EXPECT_EQ(absent, c.absent);
    }
}

TEST(EventTriggers, AUserEmptiedListStaysEmptyAndCellsOutsideTheGridStay)
{
    PrivateSettings settings;
    {
        ET triggers;
        for (const CPointx<int>& cell : triggers.selectedMotionDetectionZones())
            triggers.setMotionDetectionZoneEnabled(cell, false);
        EXPECT_TRUE(triggers.selectedMotionDetectionZones().empty());
    }
    {
        ET triggers;
        EXPECT_TRUE(triggers.selectedMotionDetectionZones().empty()) << "the emptied list came back full";
        triggers.setMotionDetectionZoneEnabled({7, 9}, true);
        // Enabling a cell twice keeps one.
        triggers.setMotionDetectionZoneEnabled({7, 9}, true);
        // The grid changes without touching the cells.
        triggers.setMotionDetectionGridSize({2, 2});
    }
    ET triggers;
    EXPECT_EQ(triggers.motionDetectionGridSize(), CSizex<int>(2, 2));
    EXPECT_EQ(triggers.selectedMotionDetectionZones(), (Zones{{7, 9}}));

    // A damaged list counts as absent: every cell of the stored grid.
    CSettings(false).setValue(kZones, ZQVariant(bytes({0xff, 0xff})));
    CapturedLog log;
    ET repaired;
    EXPECT_EQ(repaired.selectedMotionDetectionZones(), (Zones{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
}

// The grid size in the settings file is held to 1..kMaxSide a side when it is read: a huge
// stored grid (whole or as a float) neither overflows the cell formula nor makes the
// controller list billions of cells before the program can start.
TEST(EventTriggers, StoredGridSizesAreBoundedWhereTheyAreRead)
{
    const int most = motiongrid::kMaxSide;
    // Whole sizes as the ini file holds them, and float sizes as the settings write them
    // (the file then holds Qt's binary form of the value).
    const struct
    {
        const char* what;
        const char* stored;
        CSizex<float> value;
        CSizex<int> grid;
    } cases[] = {
        {"6 x 5", "@Size(6 5)", {}, {6, 5}},
        {"INT_MAX", "@Size(2147483647 2147483647)", {}, {most, most}},
        {"100000 x 100000", "@Size(100000 100000)", {}, {most, most}},
        {"nothing", "@Size(0 -7)", {}, {1, 1}},
        {"INT_MIN", "@Size(-2147483648 3)", {}, {1, 3}},
        {"3e9 as a float", nullptr, {3e9f, 3e9f}, {most, most}},
        {"a fraction and 1e30", nullptr, {2.5f, 1e30f}, {2, most}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateSettings settings;
        if (c.stored)
            std::ofstream(qrtest::settingsFilePath())
                << "[Preferences]\nInternal\\Events\\MotionDetectionGridSize=" << c.stored << "\n";
        else
            CSettings(false).setValue("Preferences/Internal/Events/MotionDetectionGridSize", ZQVariant(c.value));
        ET triggers;
        EXPECT_EQ(triggers.motionDetectionGridSize(), c.grid);
        // With no list stored, every cell of the bounded grid is watched and written back.
        const size_t cells = size_t(c.grid.width()) * size_t(c.grid.height());
        EXPECT_EQ(triggers.selectedMotionDetectionZones().size(), cells);
        EXPECT_EQ(CSettings(false).value(kZones, ZQVariant()).toByteArray().getSize(), 4u + cells * 16u);

        // A size given later is held to the same bounds.
        triggers.setMotionDetectionGridSize(CSizex<int>(INT_MAX, 0));
        EXPECT_EQ(triggers.motionDetectionGridSize(), CSizex<int>(most, 1));
        EXPECT_EQ(CSettings(false).value("Preferences/Internal/Events/MotionDetectionGridSize", ZQVariant()).toSize(),
                  CSizex<int>(most, 1));
    }
}

TEST(EventTriggers, TheComboOffersTheLiveViewAndTheCheckBoxesNeedACamera)
{
    PrivateSettings settings;
    ET triggers;
    qrtest::PageView<ET> view(triggers);
    HostView host(triggers);
    triggers.updateUI();
    tick(triggers);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"clear 2", "add 2 0 Live view", "current 2 0"}));
    EXPECT_EQ(host.lines, (std::vector<std::string>{"state"}));
    EXPECT_EQ(qrtest::comboIds(triggers, ET::ctMotionSource), (std::vector<int>{0}));
    EXPECT_TRUE(triggers.controlState(ET::ctMotionSource).enabled);
    EXPECT_FALSE(triggers.controlState(ET::ctMotionDetection).enabled);
    EXPECT_FALSE(triggers.controlState(ET::ctMicrophone).enabled);

    // The check boxes go to their switches; other controls change nothing.
    CapturedLog log;
    triggers.checkBoxToggled(ET::ctMotionDetection, true);
    triggers.checkBoxToggled(ET::ctMicrophone, true);
    triggers.checkBoxToggled(ET::ctMotionSource, false);
    triggers.currentItemChanged(ET::ctMicrophone, 1);
    EXPECT_TRUE(log.contains("unhandled checkbox"));
    EXPECT_TRUE(log.contains("unhandled combobox"));
    EXPECT_TRUE(triggers.motionDetectionEnabled());
    EXPECT_TRUE(triggers.audioTriggerEnabled());
    EXPECT_EQ(triggers.currentMotionSource(), ET::msLiveView);
    view.lines.clear();
    triggers.updateUI();
    EXPECT_TRUE(triggers.controlState(ET::ctMotionDetection).pushed);
    EXPECT_TRUE(triggers.controlState(ET::ctMicrophone).pushed);
    const auto ini = qrtest::iniAsPython(qrtest::settingsFilePath());
    EXPECT_EQ(ini.at("Preferences/Internal/Events/MotionDetectionEnabled"), "bool:true");
    EXPECT_EQ(ini.at("Preferences/Internal/Events/MicrophoneEnabled"), "bool:true");
}

TEST(EventTriggers, SwitchingDetectionSourceAndSoundQueuesTheHostsRequests)
{
    PrivateSettings settings;
    ET triggers;
    HostView host(triggers);
    const struct
    {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> queued;
    } steps[] = {
        {"on with the live view", [&] { triggers.setMotionDetectionEnabled(true); }, {}},
        {"on again", [&] { triggers.setMotionDetectionEnabled(true); }, {}},
        {"to the back camera", [&] { triggers.setMotionDetectionSource(ET::msBackCamera); },
         {"stop preview", "start preview 1"}},
        {"the same camera again", [&] { triggers.setMotionDetectionSource(ET::msBackCamera); }, {}},
        {"back to the live view", [&] { triggers.setMotionDetectionSource(ET::msLiveView); }, {}},
        {"off", [&] { triggers.setMotionDetectionEnabled(false); }, {"stop preview"}},
        {"off again", [&] { triggers.setMotionDetectionEnabled(false); }, {}},
        {"the front camera while off", [&] { triggers.currentItemChanged(ET::ctMotionSource, ET::msFrontCamera); }, {}},
        {"on with the front camera", [&] { triggers.setMotionDetectionEnabled(true); }, {"start preview 2"}},
        {"sound on", [&] { triggers.setAudioTriggerEnabled(true); }, {"start audio"}},
        {"sound on again", [&] { triggers.setAudioTriggerEnabled(true); }, {}},
        {"sound off", [&] { triggers.setAudioTriggerEnabled(false); }, {"stop audio"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        host.lines.clear();
        step.act();
        EXPECT_TRUE(host.lines.empty()) << "emitted before the tick";
        tick(triggers);
        EXPECT_EQ(host.lines, step.queued);
    }
    // A stored source without an item is still selected.
    triggers.updateUI();
    EXPECT_EQ(triggers.controlState(ET::ctMotionSource).currentItemId, ET::msFrontCamera);
}

TEST(EventTriggers, SessionHooksWorkOnTheControllersTickAndKeepTheSwitches)
{
    PrivateSettings settings;
    ET triggers;
    triggers.setMotionDetectionSource(ET::msBackCamera);
    triggers.setMotionDetectionEnabled(true);
    triggers.setAudioTriggerEnabled(true);
    HostView host(triggers);
    tick(triggers);
    host.lines.clear();

    CCntEventTriggersPrivate& d = privateOf(triggers);
    // The session's signals may come on another thread: nothing happens until the tick.
    d.sessionStarted();
    EXPECT_TRUE(host.lines.empty());
    tick(triggers);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"start preview 1", "start audio", "state"}));

    host.lines.clear();
    d.sessionClosing();
    EXPECT_TRUE(host.lines.empty());
    tick(triggers);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"stop preview", "stop audio", "state"}));
    EXPECT_TRUE(triggers.motionDetectionEnabled());
    EXPECT_TRUE(triggers.audioTriggerEnabled());

    // Live view stopping only matters with the live-view source.
    host.lines.clear();
    d.stateChanged(CSession::enStates(0), false);
    tick(triggers);
    EXPECT_TRUE(host.lines.empty());
    triggers.setMotionDetectionSource(ET::msLiveView);
    d.stateChanged(CSession::enStates(0), true);
    d.stateChanged(CSession::enStates(0), false);
    tick(triggers);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"stop preview"}));
}

TEST(EventTriggers, TheMicrophoneThresholdSetsTheGainAndEmptiesTheVolumes)
{
    const struct
    {
        unsigned int threshold;
        float gain;
    } cases[] = {{0, 0.1f}, {15, 0.66f}, {16, 0.75f}, {30, 4.35f}, {50, 53.9f}, {70, 667.0f}, {100, 29000.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(CCntEventTriggersPrivate::gainFor(c.threshold), c.gain, c.gain * 0.01f) << c.threshold;

    PrivateSettings settings;
    {
        ET triggers;
        privateOf(triggers).microphoneThresholdChanged(70);
        EXPECT_EQ(privateOf(triggers).microphoneThreshold(), 70u);
        EXPECT_TRUE(privateOf(triggers).audioVolumes().empty());
    }
    ET again;
    EXPECT_EQ(privateOf(again).microphoneThreshold(), 70u);
}
