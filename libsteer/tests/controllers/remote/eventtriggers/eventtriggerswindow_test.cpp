// The event triggers with the live view in a real window under the X server: frames of the
// live view (drawn by ImageMagick) show the grid panel, set it up and queue one shot per
// triggering frame; cells clicked with xdotool at each of the four rotations reach the
// controller and darken or clear on the screen; the sound panel draws the newest volumes
// with its trigger lines; tones and noise written by sox fire the sound trigger only where
// the gain lets them; each panel's switch is drawn in the off look while the panel is off;
// and both panels are translated and keep their state across a language change. The
// motion trigger fires at its threshold, not only above it.
#include "controllers/remote/ccntmainwindow.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers.h"
#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"
#include "controllers/remote/liveview/caudiotriggerui.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "controllers/remote/liveview/cmotiondetectionui.h"
#include "core/csettings.h"
#include "controllers/ccntcore.h"
#include "core/capplication.h"
#include "widgets/cimageview.h"
#include "widgets/clabel.h"
#include "widgets/cpeakindicator.h"
#include "widgets/cslider.h"
#include "widgets/cswitch.h"
#include "zqimagefile.h"

// Before Qt's headers, whose "slots" keyword macro it would meet.
#include "support/cntcorefixture.h"
#include "support/magickframe.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include "support/hostsupport.h"
#include "support/shotfolder.h"
#include "qrtestpaths.h"

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

using qrtest::CoreRuntime;

namespace {

constexpr const char* kShotLine = "CCntMainWindowPrivate::takeShot";
constexpr int kFrameW = 320, kFrameH = 240;

// Mono 16-bit little-endian samples from sox.
CByteArray sox(const std::vector<std::string>& synth)
{
    // Without dither: silence stays 0.
    std::vector<std::string> argv{"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", "-e", "signed", "-L", "-t", "raw", "-", "synth"};
    argv.insert(argv.end(), synth.begin(), synth.end());
    const qrtest::ProgramResult made = qrtest::runProgram(argv);
    return made.ok ? CByteArray(made.output.data(), made.output.size()) : CByteArray();
}

// The captions of every label under `widget`, in tree order.
void labelTexts(const CWidget& widget, std::vector<std::string>& texts)
{
    if (auto* label = dynamic_cast<const CLabel*>(&widget))
        texts.push_back(const_cast<CLabel*>(label)->text(CWidget::stNormal).text().toStdString());
    for (size_t i = 0; i < widget.children().numChildren(); ++i)
        if (const std::shared_ptr<CWidget> child = widget.children().child(i))
            labelTexts(*child, texts);
}

// The translation keys ("CC_..." or "ALS_...") a text shows outside the marks « » that the
// marked language puts around each translated key.
std::vector<std::string> rawKeys(const std::string& text)
{
    static const std::regex marked("\xC2\xAB[^\xC2]*\xC2\xBB");
    static const std::regex key(R"(\b(CC|ALS)_[A-Za-z0-9_]+)");
    const std::string rest = std::regex_replace(text, marked, " ");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back(it->str());
    return keys;
}

class TriggerWindow : public ::testing::Test
{
protected:
    static constexpr int kWidth = 760, kHeight = 560;

    void SetUp() override
    {
        std::string why;
        if (!ensureHostApplication(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(holdDisplay(&why)) << why;
        runtime = std::make_unique<CoreRuntime>();
        root = runtime->createRootSet();
        ASSERT_TRUE(root);
        liveView = root->liveView();
        triggers = root->eventTriggers();
        ASSERT_TRUE(liveView);
        ASSERT_TRUE(triggers);
        host = std::make_unique<TestHost>();
        host->resize(kWidth, kHeight);
        host->move(20, 20);
        ASSERT_TRUE(host->setRenderType(rtOpenGL2));
        liveView->setDisplayWindow(host->displayWindow());
        liveView->onSurfaceSizeChanged(CSizex<int>(kWidth, kHeight));
        host->setWindowManager(liveView->wndManager());
        host->show();
        ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
        motion = liveView->motionDetectionUI();
        audio = liveView->audioTriggerUI();
        ASSERT_TRUE(motion) << "motiondetection.xml gave no panel";
        ASSERT_TRUE(audio) << "audiotrigger.xml gave no panel";
        d = std::dynamic_pointer_cast<CCntEventTriggersPrivate>(triggers->privatePart()).get();
    }

    void TearDown() override
    {
        motion.reset();
        audio.reset();
        if (liveView)
            liveView->stop();
        if (host)
            host->stop();
        host.reset();
        triggers.reset();
        liveView.reset();
        root.reset();
        runtime.reset();
    }

    // One turn: the controllers' tick, the window's tick, Qt's events.
    void turn()
    {
        root->onUpdate(10.f);
        host->onUpdate();
        QCoreApplication::processEvents();
    }

    QImage frame()
    {
        turn();
        const int before = host->frames;
        host->needRedraw();
        host->onUpdate();
        EXPECT_TRUE(waitUntil([&] { return host->frames > before; })) << "no frame was drawn";
        QCoreApplication::processEvents();
        return host->grab();
    }

    void sendFrame(const ZQImageFile& image, int rotation)
    {
        liveView->signal_imageUnpacked().invoke(image, static_cast<unsigned short>(rotation));
    }

    // The window rectangle of a widget.
    static QRect onScreen(const CWidget& w)
    {
        CGuiRect r(w.size());
        w.toScreen(r);
        return QRect(r.left(), r.top(), r.width(), r.height());
    }

    std::unique_ptr<CoreRuntime> runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CCntLiveView> liveView;
    std::shared_ptr<CCntEventTriggers> triggers;
    CCntEventTriggersPrivate* d = nullptr;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<CMotionDetectionUI> motion;
    std::shared_ptr<CAudioTriggerUI> audio;
};

} // namespace

TEST_F(TriggerWindow, LiveViewFramesShowTheGridPanelAndQueueOneShotPerTriggeringFrame)
{
    const ZQImageFile black = qrtest::magickFrame(kFrameW, kFrameH, {"xc:black"});
    const ZQImageFile whiteCell = qrtest::magickFrame(kFrameW, kFrameH, {"xc:black", "-fill", "white", "-draw", "rectangle 80,80 159,159"});
    if (!black.isCreated() || !whiteCell.isCreated())
        GTEST_SKIP() << "ImageMagick's convert did not make the frames";
    CapturedLog log;
    // Frames reach the controller only while detection is on.
    sendFrame(black, 0);
    EXPECT_FALSE(motion->isVisible());
    triggers->setMotionDetectionEnabled(true);
    sendFrame(black, 0);
    ASSERT_TRUE(motion->isVisible());
    EXPECT_EQ(motion->gridSize(), CSizex<int>(4, 3));
    EXPECT_EQ(motion->selectedCells().size(), 12u);
    EXPECT_EQ(motion->threshold(), 50);
    EXPECT_FALSE(motion->detectionEnabled());
    turn();
    const auto slider = std::dynamic_pointer_cast<CSlider>(motion->widgetByName("slider"));
    const auto peak = std::dynamic_pointer_cast<CPeakIndicator>(motion->widgetByName("progress"));
    ASSERT_TRUE(slider && peak);
    EXPECT_EQ(slider->value(), 50);

    // The switch off: the level shows, no shot is queued.
    sendFrame(whiteCell, 0);
    turn();
    EXPECT_EQ(peak->value(), 98.0f);
    EXPECT_EQ(log.count(kShotLine), 0u);

    motion->setDetectionEnabled(true);
    turn();
    const auto sw = std::dynamic_pointer_cast<CSwitchBase>(motion->widgetByName("switch"));
    ASSERT_TRUE(sw);
    EXPECT_TRUE(sw->on());
    // Black after white measures the base's small move; white again passes 50. Two
    // triggering frames before one tick queue two requests.
    sendFrame(black, 0);
    sendFrame(whiteCell, 0);
    sendFrame(black, 0);
    sendFrame(whiteCell, 0);
    EXPECT_EQ(log.count(kShotLine), 0u) << "requests run on the tick";
    turn();
    EXPECT_EQ(log.count(kShotLine), 2u);

    // Only the watched cells count: without (1, 1) the white cell fires nothing.
    motion->toggleCellSelection({1, 1});
    EXPECT_EQ(triggers->selectedMotionDetectionZones().count(CPointx<int>(1, 1)), 0u);
    sendFrame(black, 0);
    sendFrame(whiteCell, 0);
    turn();
    EXPECT_EQ(log.count(kShotLine), 2u);

    // Live view stopping hides the panel; the next frame shows it set up again, switch off.
    d->stateChanged(CSession::enStates(0), false);
    turn();
    EXPECT_FALSE(motion->isVisible());
    sendFrame(black, 0);
    EXPECT_TRUE(motion->isVisible());
    EXPECT_FALSE(motion->detectionEnabled());
    EXPECT_EQ(motion->selectedCells().size(), 11u);
    // One set-up's connections: a toggle writes the stored list once and keeps one entry.
    motion->toggleCellSelection({1, 1});
    EXPECT_EQ(triggers->selectedMotionDetectionZones().size(), 12u);

    const QImage shot = frame();
    saveShot(shot.copy(onScreen(*motion)), "motionpanel_liveview.png");
}

// The motion trigger fires at its threshold and above it, not below: a cell turning from
// black to white measures 98, against thresholds on either side of it and at it.
TEST_F(TriggerWindow, MotionFiresAtTheThresholdAndAboveOnly)
{
    const ZQImageFile black = qrtest::magickFrame(kFrameW, kFrameH, {"xc:black"});
    const ZQImageFile whiteCell = qrtest::magickFrame(kFrameW, kFrameH, {"xc:black", "-fill", "white", "-draw", "rectangle 80,80 159,159"});
    if (!black.isCreated() || !whiteCell.isCreated())
        GTEST_SKIP() << "ImageMagick's convert did not make the frames";
    CapturedLog log;
    const auto peak = [&] { return std::dynamic_pointer_cast<CPeakIndicator>(motion->widgetByName("progress")); };
    struct Case
    {
        int threshold;
        bool fires;
    };
    for (const Case& c : {Case{97, true}, Case{98, true}, Case{99, false}}) {
        SCOPED_TRACE(c.threshold);
        // Switched on afresh: the detector starts from the next frame.
        triggers->setMotionDetectionEnabled(false);
        triggers->setMotionDetectionEnabled(true);
        sendFrame(black, 0);
        ASSERT_TRUE(motion->isVisible());
        motion->setThreshold(c.threshold);
        motion->setDetectionEnabled(true);
        turn();
        sendFrame(black, 0);
        turn();
        const size_t before = log.count(kShotLine);
        sendFrame(whiteCell, 0);
        turn();
        ASSERT_TRUE(peak());
        ASSERT_EQ(peak()->value(), 98.0f) << "the changed cell's level";
        EXPECT_EQ(log.count(kShotLine) - before, c.fires ? 1u : 0u);
    }
}

TEST_F(TriggerWindow, CellTogglesClickedAtEachRotationReachTheControllerAndTheScreen)
{
    if (runTool("xdotool", {"version"}) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    // A light grey frame: watched cells show it as it is (200), the others darkened to a
    // quarter (50); the background around the picture is black.
    const ZQImageFile grey = qrtest::magickFrame(kFrameW, kFrameH, {"xc:rgb(200,200,200)"});
    if (!grey.isCreated())
        GTEST_SKIP() << "ImageMagick's convert did not make the frame";
    triggers->setMotionDetectionEnabled(true);
    const struct
    {
        int rotation;
        CPointx<int> cell;
    } cases[] = {{0, {1, 1}}, {90, {3, 0}}, {180, {0, 2}}, {270, {2, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation));
        sendFrame(grey, c.rotation);
        sendFrame(grey, c.rotation);
        motion->setGeometry(CGuiRect(20, 20, 420, 420, 1.0f));
        // Every cell watched again.
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y)
                motion->selectCell({x, y});
        QImage shot = frame();
        shot = frame();
        const std::shared_ptr<CImageView> view = motion->imageView();
        ASSERT_TRUE(view);
        const QRect area = onScreen(*view);
        // The picture is where the view's area is not black.
        QRect picture;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(shot.pixel(x, y)) > 20)
                    picture = picture.united(QRect(x, y, 1, 1));
        ASSERT_GT(picture.width(), 40);
        const bool swapped = c.rotation % 180 != 0;
        EXPECT_NEAR(double(picture.width()) / picture.height(),
                    swapped ? double(kFrameH) / kFrameW : double(kFrameW) / kFrameH, 0.05);
        // The cell's centre in the frame, turned clockwise as shown, in the shown picture.
        const double fx = (c.cell.x_sc() + 0.5) * 80.0, fy = (c.cell.y_sc() + 0.5) * 80.0;
        double sx = fx, sy = fy;
        switch (c.rotation) {
        case 90: sx = kFrameH - 1 - fy, sy = fx; break;
        case 180: sx = kFrameW - 1 - fx, sy = kFrameH - 1 - fy; break;
        case 270: sx = fy, sy = kFrameW - 1 - fx; break;
        default: break;
        }
        const double shownW = swapped ? kFrameH : kFrameW, shownH = swapped ? kFrameW : kFrameH;
        const QPoint target(picture.left() + int(sx / shownW * picture.width()),
                            picture.top() + int(sy / shownH * picture.height()));
        EXPECT_NEAR(qGray(shot.pixel(target)), 200, 12) << "a watched cell shows the frame";

        const QPoint g = host->mapToGlobal(target);
        ASSERT_EQ(runTool("xdotool", {"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())}), 0);
        ASSERT_EQ(runTool("xdotool", {"click", "1"}), 0);
        ASSERT_TRUE(waitUntil([&] {
            turn();
            return !motion->isCellSelected(c.cell);
        })) << "the click did not toggle the cell";
        EXPECT_EQ(motion->selectedCells().size(), 11u) << "one click, one cell";
        EXPECT_EQ(triggers->selectedMotionDetectionZones().count(c.cell), 0u);
        shot = frame();
        saveShot(shot.copy(onScreen(*motion)), QString("motionpanel_rotation_%1.png").arg(c.rotation));
        EXPECT_NEAR(qGray(shot.pixel(target)), 50, 12) << "the cell no longer watched is darkened";
        // The cell diagonally across is still watched.
        const QPoint across(picture.left() + picture.width() - 1 - (target.x() - picture.left()),
                            picture.top() + picture.height() - 1 - (target.y() - picture.top()));
        EXPECT_NEAR(qGray(shot.pixel(across)), 200, 12);
        // Move away, so that the next click is not taken for a double click.
        const QPoint away = host->mapToGlobal(QPoint(kWidth - 10, kHeight - 10));
        runTool("xdotool", {"mousemove", "--sync", QString::number(away.x()), QString::number(away.y())});
    }
}

TEST_F(TriggerWindow, TheSoundPanelDrawsTheNewestVolumesAndItsTriggerLines)
{
    audio->setVisible(true);
    audio->setGeometry(CGuiRect(30, 30, 430, 330, 1.0f));
    frame();
    const std::shared_ptr<CWidget> graph = audio->visualizationWidget();
    ASSERT_TRUE(graph);
    const QRect area = onScreen(*graph);
    const CSizex<int> canvas = audio->visualizationCanvasSize();
    ASSERT_EQ(canvas.width(), area.width());
    ASSERT_EQ(canvas.height(), area.height());
    const int W = canvas.width(), H = canvas.height();
    ASSERT_GT(W, 20);
    // One value more than columns: the oldest (full scale) is not drawn; then silence,
    // and full scale in the newest column.
    std::vector<float> values(size_t(W) + 1, 1.0f);
    values.front() = 32767.0f;
    values.back() = 32767.0f;
    audio->setVolumeData(values, 32767.0f);
    const QImage shot = frame();
    saveShot(shot.copy(onScreen(*audio)), "soundpanel.png");
    const auto at = [&](int x, int y) { return shot.pixel(area.left() + x, area.top() + y); };
    const int low = CAudioTriggerUI::triggerLineLow(H), high = CAudioTriggerUI::triggerLineHigh(H);
    // The trigger lines, 70 % of the half-height off the middle, in carmine.
    for (const int y : {low, high}) {
        EXPECT_NEAR(qRed(at(W / 2, y)), 150, 3) << y;
        EXPECT_LE(qGreen(at(W / 2, y)), 3) << y;
    }
    // Column 0 is the second value (silence): a short bar about the middle, grey above it.
    EXPECT_EQ(qGray(at(0, H / 2)), 255);
    EXPECT_NEAR(qGray(at(0, H / 4)), 80, 3);
    EXPECT_NEAR(qGray(at(0, 2)), 80, 3);
    // The newest value fills its column.
    EXPECT_EQ(qGray(at(W - 1, 2)), 255);
    EXPECT_EQ(qGray(at(W - 1, H - 3)), 255);
}

TEST_F(TriggerWindow, SoundFromSoxFiresOnlyWhereTheGainLetsIt)
{
    const CByteArray probe = sox({"0.01", "sine", "1000"});
    if (probe.isEmpty())
        GTEST_SKIP() << "sox did not run (the test command installs it)";
    CapturedLog log;
    triggers->setAudioTriggerEnabled(true);
    // The first block shows and sets up the panel, its switch off.
    triggers->audioDataReceived(probe);
    ASSERT_TRUE(audio->isVisible());
    audio->setGeometry(CGuiRect(30, 30, 430, 330, 1.0f));
    turn();
    ASSERT_GT(audio->visualizationCanvasSize().width(), 0);
    audio->setDetectionEnabled(true);
    turn();

    // A square wave of amplitude A has the mean absolute sample A over any stretch, so
    // each point measures it exactly, however the points fall on the wave.
    const auto square = [](double meanAbs) {
        return std::vector<std::string>{"0.3", "square", "1000", "vol", std::to_string(meanAbs / 32767.0)};
    };
    const struct
    {
        const char* what;
        unsigned int threshold;
        std::vector<std::string> synth;
        bool fires;
    } cases[] = {
        {"threshold 15, full-scale noise", 15, {"0.3", "whitenoise"}, false},
        {"threshold 15, full-scale square", 15, {"0.3", "square", "100"}, false},
        {"threshold 50, mean 415", 50, square(415), false},
        {"threshold 50, mean 440", 50, square(440), true},
        {"threshold 70, mean 31", 70, square(31), false},
        {"threshold 70, mean 37", 70, square(37), true},
        {"threshold 100, mean 3", 100, square(3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d->microphoneThresholdChanged(int(c.threshold));
        const CByteArray samples = sox(c.synth);
        ASSERT_FALSE(samples.isEmpty());
        const size_t before = log.count(kShotLine);
        // Blocks of 4096 samples, as a sound input delivers them.
        const auto* bytes = static_cast<const uint8_t*>(samples.getData());
        for (size_t at = 0; at + 8192 <= samples.getSize(); at += 8192)
            triggers->audioDataReceived(CByteArray(bytes + at, 8192));
        turn();
        if (c.fires)
            EXPECT_GT(log.count(kShotLine), before);
        else
            EXPECT_EQ(log.count(kShotLine), before);
    }

    // A block longer than the window keeps its newest samples: silence then a loud tone.
    d->microphoneThresholdChanged(50);
    const CByteArray silence = sox({"3", "sine", "1000", "vol", "0"});
    ASSERT_EQ(silence.getSize(), 2u * 132300u);
    const CByteArray loud = sox({"0.2", "sine", "1000", "vol", "0.5"});
    ASSERT_FALSE(silence.isEmpty());
    std::vector<uint8_t> joined(static_cast<const uint8_t*>(silence.getData()),
                                static_cast<const uint8_t*>(silence.getData()) + silence.getSize());
    joined.insert(joined.end(), static_cast<const uint8_t*>(loud.getData()),
                  static_cast<const uint8_t*>(loud.getData()) + loud.getSize());
    const size_t before = log.count(kShotLine);
    triggers->audioDataReceived(CByteArray(joined.data(), joined.size()));
    turn();
    EXPECT_EQ(log.count(kShotLine), before + 1);
    EXPECT_TRUE(log.contains("numNewSamples < CCntEventTriggers::VisibleAudioWindowLengthSamples"));
    const std::vector<float> volumes = audio->volumeData();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back(), 32767.0f) << "the loud end is the newest";
    EXPECT_EQ(volumes.front(), 1.0f) << "the silence before it";
    // An odd block is reported and read as its whole samples.
    triggers->audioDataReceived(CByteArray(joined.data(), 3));
    EXPECT_TRUE(log.contains("(data.getSize() & 0x1u) == 0"));
}

// A switch starts on; each panel's switch must show the panel's own state, off until the
// user or the controller switches it on, in the off look (the on colours in grey) with the
// knob at the left end, and the on look (blue) with the knob at the right end once on.
TEST_F(TriggerWindow, EachPanelsSwitchIsDrawnGreyWhileOffAndBlueWhileOn)
{
    // The off look is the on look's colours in grey (Rec. 709 luma), as ImageMagick makes it.
    const qrtest::ProgramResult grey =
        qrtest::runProgram({"convert", "xc:rgb(109,156,200)", "xc:rgb(153,192,228)", "+append", "-grayscale",
                            "Rec709Luma", "-depth", "8", "rgb:-"});
    if (!grey.ok || grey.output.size() != 6)
        GTEST_SKIP() << "ImageMagick's convert did not give the grey colours";
    const QColor trackOff(uint8_t(grey.output[0]), uint8_t(grey.output[1]), uint8_t(grey.output[2]));
    const QColor knobOff(uint8_t(grey.output[3]), uint8_t(grey.output[4]), uint8_t(grey.output[5]));
    const QColor trackOn(109, 156, 200), knobOn(153, 192, 228);
    const auto near = [](QRgb pixel, const QColor& expected) {
        return std::abs(qRed(pixel) - expected.red()) <= 3 && std::abs(qGreen(pixel) - expected.green()) <= 3
               && std::abs(qBlue(pixel) - expected.blue()) <= 3;
    };
    const auto describe = [](QRgb pixel) {
        return std::to_string(qRed(pixel)) + "," + std::to_string(qGreen(pixel)) + "," + std::to_string(qBlue(pixel));
    };
    const struct
    {
        const char* name;
        CTriggerPanel* panel;
        CGuiRect geometry;
    } panels[] = {
        {"sound", audio.get(), CGuiRect(30, 30, 400, 300, 1.0f)},
        {"motion", motion.get(), CGuiRect(30, 30, 400, 400, 1.0f)},
    };
    for (const auto& p : panels) {
        SCOPED_TRACE(p.name);
        audio->setVisible(false);
        motion->setVisible(false);
        // Shown as the window loaded it, before any set-up.
        p.panel->setVisible(true);
        p.panel->setGeometry(p.geometry);
        const auto sw = std::dynamic_pointer_cast<CSwitchBase>(p.panel->widgetByName("switch"));
        ASSERT_TRUE(sw);
        EXPECT_FALSE(p.panel->detectionEnabled());
        for (const bool on : {false, true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            if (on != p.panel->detectionEnabled())
                p.panel->setDetectionEnabled(on);
            ASSERT_TRUE(waitUntil([&] {
                turn();
                return !sw->effect();
            })) << "the switch's animation did not end";
            EXPECT_EQ(sw->on(), on);
            const QImage shot = frame();
            saveShot(shot.copy(onScreen(*p.panel)),
                     QString("%1panel_switch_%2.png").arg(p.name).arg(on ? "on" : "off"));
            const QRect area = onScreen(*sw);
            const CRectx<int> knob = sw->knobRect();
            const QPoint knobCentre(area.left() + (knob.left + knob.right) / 2,
                                    area.top() + (knob.top + knob.bottom) / 2);
            // The track shows beside the knob: right of it when off, left of it when on.
            const QPoint trackPoint(area.left() + (on ? area.width() / 5 : area.width() * 4 / 5),
                                    area.top() + area.height() / 2);
            EXPECT_EQ(knobCentre.x() < area.center().x(), !on) << "the knob sits at the wrong end";
            EXPECT_TRUE(near(shot.pixel(knobCentre), on ? knobOn : knobOff))
                << "knob " << describe(shot.pixel(knobCentre));
            EXPECT_TRUE(near(shot.pixel(trackPoint), on ? trackOn : trackOff))
                << "track " << describe(shot.pixel(trackPoint));
        }
        p.panel->setVisible(false);
    }
}

// Both panels in the program's English show no translation key, follow a change to another
// language (one that shows every key marked, so a caption that was never translated stands
// out) and back, and keep what the user set in them across each change.
TEST_F(TriggerWindow, BothPanelsAreTranslatedAndKeepTheirStateAcrossALanguageChange)
{
    const std::string tree = testpaths::sourceDir();
    std::ifstream englishFile(tree + "/app/languages/English.lng", std::ios::binary);
    if (tree.empty() || !englishFile)
        GTEST_SKIP() << "the program's English.lng was not found beside the tests";
    std::stringstream englishText;
    englishText << englishFile.rdbuf();
    // The marked language: every key of the English file reads as "«key»".
    std::string markedText = "languageid=Marked\n";
    std::string englishCaption;
    {
        std::istringstream lines(englishText.str());
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line.compare(0, eq, "languageid") == 0)
                continue;
            const std::string k = line.substr(0, eq);
            markedText += k + "=\xC2\xAB" + k + "\xC2\xBB\n";
            if (k == "CC_Activate_Motion_Trigger")
                englishCaption = line.substr(eq + 1);
        }
    }
    ASSERT_FALSE(englishCaption.empty()) << "English.lng has no caption for the panels' switch";
    const auto& home = runtime->settings.home();
    const std::string folder = home.makeFolder("languages");
    home.write("languages/English.lng", englishText.str());
    home.write("languages/marked.lng", markedText);
    ASSERT_EQ(cApp()->setTranslationsFolderPath(CString(folder)), 0);

    // Both panels shown and set up by the controller, then set by the user.
    triggers->setMotionDetectionEnabled(true);
    const ZQImageFile black = qrtest::magickFrame(kFrameW, kFrameH, {"xc:black"});
    if (!black.isCreated())
        GTEST_SKIP() << "ImageMagick's convert did not make the frame";
    sendFrame(black, 0);
    triggers->setAudioTriggerEnabled(true);
    const std::vector<uint8_t> silence(8192, 0);
    triggers->audioDataReceived(CByteArray(silence.data(), silence.size()));
    ASSERT_TRUE(motion->isVisible() && audio->isVisible());
    motion->setGeometry(CGuiRect(10, 10, 360, 330, 1.0f));
    audio->setGeometry(CGuiRect(380, 10, 360, 330, 1.0f));
    turn();
    motion->setDetectionEnabled(true);
    motion->setThreshold(35);
    motion->toggleCellSelection({2, 1});
    audio->setDetectionEnabled(true);
    audio->setThreshold(64);
    const auto motionSwitch = std::dynamic_pointer_cast<CSwitchBase>(motion->widgetByName("switch"));
    const auto audioSwitch = std::dynamic_pointer_cast<CSwitchBase>(audio->widgetByName("switch"));
    const auto motionSlider = std::dynamic_pointer_cast<CSlider>(motion->widgetByName("slider"));
    const auto audioSlider = std::dynamic_pointer_cast<CSlider>(audio->widgetByName("slider"));
    ASSERT_TRUE(motionSwitch && audioSwitch && motionSlider && audioSlider);
    ASSERT_TRUE(waitUntil([&] {
        turn();
        return motionSwitch->on() && audioSwitch->on() && !motionSwitch->effect() && !audioSwitch->effect()
               && motionSlider->value() == 35 && audioSlider->value() == 64;
    })) << "the panels did not take the user's settings";
    const std::vector<CPointx<int>> cells = motion->selectedCells();
    const std::vector<float> volumes = audio->volumeData();
    const auto zones = triggers->selectedMotionDetectionZones();
    ASSERT_EQ(cells.size(), 11u);
    ASSERT_FALSE(volumes.empty());

    const struct
    {
        const char* language;
        std::string caption;
    } steps[] = {
        {"English", englishCaption},
        {"Marked", "\xC2\xAB" "CC_Activate_Motion_Trigger" "\xC2\xBB"},
        {"English", englishCaption},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.language);
        ASSERT_TRUE(cApp()->setCurrentLanguage(CString(step.language)));
        CCntCore::sendPreferencesChangedNotification();
        for (const auto& panel : {std::pair<const char*, CTriggerPanel*>{"motion", motion.get()},
                                  std::pair<const char*, CTriggerPanel*>{"sound", audio.get()}}) {
            SCOPED_TRACE(panel.first);
            const auto label = panel.second->widgetByName("switchLabel");
            ASSERT_TRUE(label);
            ASSERT_TRUE(waitUntil([&] {
                turn();
                std::vector<std::string> texts;
                labelTexts(*label, texts);
                return texts.size() == 1 && texts.front() == step.caption;
            })) << "the switch's caption did not change to the language's";
            std::vector<std::string> texts;
            labelTexts(*panel.second, texts);
            for (const std::string& text : texts)
                EXPECT_TRUE(rawKeys(text).empty()) << "a caption shows a key: " << text;
            // The caption is never cut: the label is at least as wide as its text.
            EXPECT_GE(label->geometry().width(), label->preferredSize().width());
        }
        // What the user set is kept, in the panels and in the controller.
        EXPECT_TRUE(motion->detectionEnabled());
        EXPECT_TRUE(audio->detectionEnabled());
        EXPECT_TRUE(motionSwitch->on());
        EXPECT_TRUE(audioSwitch->on());
        EXPECT_EQ(motionSlider->value(), 35);
        EXPECT_EQ(audioSlider->value(), 64);
        EXPECT_EQ(motion->threshold(), 35);
        EXPECT_EQ(audio->threshold(), 64);
        EXPECT_EQ(motion->gridSize(), CSizex<int>(4, 3));
        EXPECT_EQ(motion->selectedCells(), cells);
        EXPECT_FALSE(motion->isCellSelected({2, 1}));
        EXPECT_EQ(audio->volumeData(), volumes);
        EXPECT_EQ(triggers->selectedMotionDetectionZones(), zones);
        EXPECT_TRUE(motion->isVisible() && audio->isVisible());
        const QImage shot = frame();
        saveShot(shot.copy(onScreen(*motion).united(onScreen(*audio))),
                 QString("triggerpanels_%1.png").arg(step.language));
    }
}
