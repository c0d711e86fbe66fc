// The exposure-bracketing controller and the manual bracketing table over a Nikon body on
// Wi-Fi (our PTP/IP test camera on loopback, which stamps each picture's EXIF with the
// shutter speed, ISO and aperture it held when it shot): the selectors follow the camera's
// exposure mode, a 3-shot bracket of 1 EV lands in three files whose exposures exiftool
// reads back as -1, 0 and +1 EV, item ids outside the selector are refused, and the manual
// table's cell edits, column shifts, previews, accept and reject reach the camera and the
// bracketing data.
#include "controllers/remote/ccntexposurebracketing.h"
#include "controllers/remote/ccntmanualeb.h"

#include "ccamera.h"
#include "cebdata.h"
#include "controllers/remote/ccntcamerasettings.h"
#include "controllers/remote/ccntmainwindow.h"
#include "core/csettings.h"
#include "devicelist/cdevicelistinfo.h"
#include "program/cprogramrunner.h"

#include "support/cntcorefixture.h"
#include "support/jpegtools.h"
#include "support/prefsupport.h"
#include "support/ptpipresponder.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

using Eb = CCntExposureBracketing;
using Meb = CCntManualEB;

namespace {

constexpr uint16_t kMode = 0x500E;
constexpr uint16_t kShutter = 0xD100; // numerator << 16 | denominator, in seconds
constexpr uint16_t kAperture = 0x5007; // f-number x 100
constexpr uint16_t kIso = 0x500F;

// The shutter speeds as the vendor codes them: 1/1000, 1/250, 1/100, 1/30 and 1 s.
const std::vector<uint32_t> kShutterSpeeds = {0x000103E8, 0x000100FA, 0x00010064, 0x0001001E, 0x00010001};
constexpr uint32_t kHundredth = 0x00010064;

// What the camera held when it shot one picture.
struct Exposure
{
    uint32_t shutterNum = 0;
    uint32_t shutterDen = 1;
    uint32_t aperture = 0;
    uint32_t iso = 0;
    double seconds() const { return double(shutterNum) / double(shutterDen); }
    // In stops against 1/100 s, f/5.6, ISO 200 (the camera's settings at the start).
    double ev() const
    {
        return std::log2((seconds() / 0.01) * (iso / 200.0) / ((aperture / 560.0) * (aperture / 560.0)));
    }
};

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A JPEG with an EXIF block as a camera writes it: ExposureTime, FNumber and ISO in the
// Exif sub-IFD of a little-endian TIFF structure, right after the start marker.
std::vector<uint8_t> stampedJpeg(const std::vector<uint8_t>& jpeg, const Exposure& e)
{
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    put16(tiff, 1); // IFD0: the Exif IFD's place
    put16(tiff, 0x8769);
    put16(tiff, 4);
    put32(tiff, 1);
    put32(tiff, 26);
    put32(tiff, 0);
    put16(tiff, 3); // Exif IFD at 26, its values at 68
    put16(tiff, 0x829A);
    put16(tiff, 5);
    put32(tiff, 1);
    put32(tiff, 68);
    put16(tiff, 0x829D);
    put16(tiff, 5);
    put32(tiff, 1);
    put32(tiff, 76);
    put16(tiff, 0x8827);
    put16(tiff, 3);
    put32(tiff, 1);
    put32(tiff, e.iso);
    put32(tiff, 0);
    put32(tiff, e.shutterNum);
    put32(tiff, e.shutterDen);
    put32(tiff, e.aperture);
    put32(tiff, 100);
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const size_t length = app1.size() - 2;
    app1[2] = uint8_t(length >> 8);
    app1[3] = uint8_t(length);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The exposure exiftool reads from a file.
Exposure exposureOf(const std::string& path)
{
    const qrtest::ProgramResult r =
        qrtest::runProgram({"exiftool", "-n", "-s3", "-ExposureTime", "-FNumber", "-ISO", path});
    Exposure e;
    double time = 0, fnumber = 0, iso = 0;
    if (r.ok && std::sscanf(r.output.c_str(), "%lf %lf %lf", &time, &fnumber, &iso) == 3) {
        // Whole microseconds: exact for the camera's times, and the ratio is all that counts.
        e.shutterNum = uint32_t(std::lround(time * 1000000));
        e.shutterDen = 1000000;
        e.aperture = uint32_t(std::lround(fnumber * 100));
        e.iso = uint32_t(std::lround(iso));
    }
    return e;
}

std::vector<std::string> picturesUnder(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

template <class Controller>
std::vector<std::string> itemTexts(const Controller& c, int control)
{
    std::vector<std::string> texts;
    for (const auto& item : c.comboboxItems(control))
        texts.push_back(item.text.toStdString());
    return texts;
}

class ExposureBracketing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qrtest::JpegTools::available())
            GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are missing";
        picture = jpegs.makeJpeg(48, 32);
        ASSERT_FALSE(picture.empty());
        camera.setPersonality(PtpIpResponder::Personality::Nikon);
        camera.addExposureSettings();
        camera.setSettingValues(kShutter, kShutterSpeeds, kHundredth);
        camera.setCaptureImage([this](uint32_t) {
            Exposure e;
            const uint32_t shutter = camera.propertyValue(kShutter);
            e.shutterNum = shutter >> 16;
            e.shutterDen = std::max(shutter & 0xFFFFu, 1u);
            e.aperture = camera.propertyValue(kAperture);
            e.iso = camera.propertyValue(kIso);
            {
                std::lock_guard<std::mutex> lock(shotsMutex);
                shots.push_back(e);
            }
            return stampedJpeg(picture, e);
        });
        ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
        {
            // JPEGs go to the computer.
            CSettings ini(false);
            ini.setValue("Preferences/ImageSaving/RawImagesDestiantion", ZQVariant(1));
            ini.setValue("Preferences/ImageSaving/JpegImagesDestiantion", ZQVariant(0));
        }
        root = runtime.createRootSet();
        ASSERT_TRUE(root);
        eb = root->exposureBracketing();
        manual = root->manualExposureBracketing();
        ASSERT_TRUE(eb && manual);
        watching += eb->signalRequestedDynamicRangeCannotBeCovered().connect([this](bool on) { warnings.push_back(on); });
        watching += manual->signalEvChanged().connect([this](unsigned long row) { evChanged.push_back(row); });
        watching += manual->signalDisableControls().connect([this](bool on) { disabled.push_back(on); });
        watching += manual->signalCloseDialog().connect([this] { ++closes; });
        ASSERT_TRUE(runtime.connectCamera(camera));
        ASSERT_TRUE(runtime.tickUntil([&] { return root->deviceListInfo() == runtime.cameraNode; }));
        data = runtime.cameraNode->ebData();
        ASSERT_TRUE(data);
        ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctNumShots).enabled; }));
    }
    void TearDown() override
    {
        watching = CSlotHolder();
        if (runtime.cameraNode && runtime.factory->deviceList)
            runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
        runtime.tickUntil([&] { return !root || !root->deviceListInfo(); }, 30);
        runtime.cameraNode.reset();
        camera.stop();
    }

    // The camera in manual exposure: bracketing becomes possible.
    void manualExposure()
    {
        root->cameraSettings()->setCameraProperty(CCntCameraSettings::ctExposureMode, 1);
        ASSERT_TRUE(runtime.tickUntil([&] { return eb->isEbAvailable(); }))
            << "mode " << camera.propertyValue(kMode) << ", manual mode " << data->isManualExposureMode()
            << ", manual ISO " << data->isManualIso() << ", manual shutter speed " << data->isManualShutterSpeed();
    }
    // The main window's take-shot command, once no program runs.
    void shoot()
    {
        ASSERT_TRUE(runtime.tickUntil(
            [&] { return idle() && root->mainWindow()->controlState(CCntMainWindow::ctTakeShot).enabled; }));
        root->mainWindow()->takeShot();
        ASSERT_FALSE(idle()) << lastLines();
    }
    // A bracket of `shots` (its item id in the selector) at the step of ordinal `step`.
    void plan(int itemId, int step)
    {
        eb->setNumShots(itemId);
        ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctStepSize).enabled; }));
        eb->setStepSize(step);
        runtime.core->onUpdate();
    }
    bool idle()
    {
        const std::shared_ptr<CProgramRunner> runner = runtime.cameraNode->runner();
        return runner && !runner->isRunningProgram();
    }
    std::string lastLines() const
    {
        const std::vector<std::string> lines = log.lines();
        std::string text;
        for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
            text += lines[i] + "\n";
        return text;
    }
    std::vector<Exposure> shotsTaken()
    {
        std::lock_guard<std::mutex> lock(shotsMutex);
        return shots;
    }
    std::vector<std::vector<int>> rows()
    {
        std::vector<std::vector<int>> r;
        for (int i = 0; i < manual->numShots(); ++i)
            r.push_back({manual->currentShutterSpeed(size_t(i)), manual->currentIso(size_t(i)), manual->currentAv(size_t(i))});
        return r;
    }

    // The manual table's steps, in the order its test takes them; each leaves the table as
    // the next expects it.
    using Rows = std::vector<std::vector<int>>;
    // The ISO list's id of 200, the camera's own ISO.
    static constexpr int kIsoIdOf200 = 1;
    using Lists = std::map<int, std::vector<std::string>>;
    void expectTheTableStartsAsThePlan(Lists& lists, CSlotHolder& listSlots);
    void editRowZeroToRowOnesExposure();
    void expectRefusedEditsChangeNothing(const Rows& before);
    void expectIsoShiftsStopAtTheLastIso(const Rows& before);
    void expectShutterShiftsRunTheNikonWay(const Rows& before);
    void acceptAndShootTheTable();
    void expectPreviewSendsTheRowsSettings();

    CapturedLog log;
    qrtest::JpegTools jpegs;
    std::vector<uint8_t> picture;
    PtpIpResponder camera;
    qrtest::CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<Eb> eb;
    std::shared_ptr<Meb> manual;
    std::shared_ptr<CEbData> data;
    std::mutex shotsMutex;
    std::vector<Exposure> shots;
    std::vector<bool> warnings;
    std::vector<unsigned long> evChanged;
    std::vector<bool> disabled;
    int closes = 0;
    CSlotHolder watching;
};

} // namespace

// Before manual exposure the number can be picked but snaps back with the reason; in manual
// exposure the three selectors fill and the buttons enable, and "0" shots takes it back.
TEST_F(ExposureBracketing, SelectorsFollowTheCameraMode)
{
    std::vector<std::string> counts = {"0"};
    for (int n = 2; n <= 20; ++n)
        counts.push_back(std::to_string(n));
    EXPECT_EQ(itemTexts(*eb, Eb::ctNumShots), counts);
    for (int control : {Eb::ctStepSize, Eb::ctManualMode, Eb::ctInfo, Eb::ctBracketingMode})
        EXPECT_FALSE(eb->controlState(control).enabled) << control;

    CapturedBalloons balloons;
    std::vector<int> selected;
    watching += eb->signalSetCurrentItem().connect([&](Eb::ControlType type, int id) {
        if (type == Eb::ctNumShots)
            selected.push_back(id);
    });
    eb->setNumShots(0);
    EXPECT_TRUE(balloons.balloons.empty());
    eb->setNumShots(2);
    root->onUpdate(0);
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].text, "CC_CANTUSEEB");
    EXPECT_EQ(balloons.balloons[0].type, CMessageShower::mtError);
    EXPECT_EQ(selected, std::vector<int>{0});
    EXPECT_EQ(data->numPhotos(), 0);

    manualExposure();
    ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctBracketingMode).comboboxItems.size() == 3; }));
    EXPECT_EQ(itemTexts(*eb, Eb::ctBracketingMode),
              (std::vector<std::string>{"CC_EBMode_Smart", "CC_EBMode_Time_First", "CC_EBMode_ISO_First"}));
    eb->setNumShots(2);
    ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctManualMode).enabled; }));
    EXPECT_EQ(data->numPhotos(), 3);
    EXPECT_EQ(eb->controlState(Eb::ctNumShots).currentItemId, 2);
    EXPECT_EQ(eb->controlState(Eb::ctNumShots).value.toInt32(), 3);
    EXPECT_EQ(itemTexts(*eb, Eb::ctStepSize), (std::vector<std::string>{"1/3", "1/2", "1", "2"}));
    for (int control : {Eb::ctStepSize, Eb::ctInfo, Eb::ctBracketingMode})
        EXPECT_TRUE(eb->controlState(control).enabled) << control;
    EXPECT_NE(eb->bracketingInfo().toStdString().find("Ev "), std::string::npos);

    eb->setBracketingMode(CEbData::bmIsoFirst);
    runtime.core->onUpdate();
    EXPECT_EQ(data->bracketingMode(), CEbData::bmIsoFirst);
    EXPECT_EQ(eb->controlState(Eb::ctBracketingMode).currentItemId, 2);
    EXPECT_EQ(CSettings(false).value("Preferences/Internal/BracketingMode", ZQVariant(0)).toInt32(), 2);

    warnings.clear();
    eb->setNumShots(0);
    root->onUpdate(0);
    ASSERT_TRUE(runtime.tickUntil([&] { return !eb->controlState(Eb::ctManualMode).enabled; }));
    EXPECT_EQ(data->numPhotos(), 0);
    for (int control : {Eb::ctStepSize, Eb::ctInfo, Eb::ctBracketingMode})
        EXPECT_FALSE(eb->controlState(control).enabled) << control;
    EXPECT_TRUE(eb->controlState(Eb::ctNumShots).enabled);
    ASSERT_FALSE(warnings.empty());
    EXPECT_FALSE(warnings.back());
}

// Item ids outside the selector's twenty are refused: the plan keeps its count.
TEST_F(ExposureBracketing, ItemIdsOutsideTheSelectorAreRefused)
{
    manualExposure();
    eb->setNumShots(3);
    ASSERT_TRUE(runtime.tickUntil([&] { return data->numPhotos() == 4; }));
    for (int id : {-1, 20, 21, 1000000, -1000000}) {
        SCOPED_TRACE(id);
        CapturedLog log;
        eb->setNumShots(id);
        runtime.core->onUpdate();
        EXPECT_EQ(data->numPhotos(), 4);
        EXPECT_EQ(eb->controlState(Eb::ctNumShots).currentItemId, 3);
        EXPECT_TRUE(log.contains("itemId >= 0"));
    }
}

// A 3-shot bracket of 1 EV: three pictures whose exposures, read back from their files by
// exiftool, lie at -1, 0 and +1 EV of the camera's setting; the camera is back on its own
// setting afterwards, the controls are disabled while it shoots and come back after.
TEST_F(ExposureBracketing, ThreeShotBracketLandsInFilesWithTheirExposures)
{
    if (!qrtest::runProgram({"exiftool", "-ver"}).ok)
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is missing";
    manualExposure();
    plan(2, 2);
    ASSERT_EQ(data->numPhotos(), 3);
    ASSERT_EQ(data->stepNameByOrd(data->stepCurrentOrd()).toStdString(), "1");
    std::vector<bool> numShotsEnabled;
    watching += eb->signalControlStateChanged().connect(
        [&] { numShotsEnabled.push_back(eb->controlState(Eb::ctNumShots).enabled); });

    shoot();
    ASSERT_TRUE(runtime.tickUntil([&] { return picturesUnder(runtime.parent).size() == 3 && idle(); }))
        << picturesUnder(runtime.parent).size() << " files, " << shotsTaken().size() << " shots, "
        << camera.captured().size() << " captured, running " << !idle() << "\n" << lastLines();
    ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctNumShots).enabled; }));

    std::multiset<long> evs;
    for (const std::string& file : picturesUnder(runtime.parent)) {
        const Exposure e = exposureOf(file);
        ASSERT_NE(e.iso, 0u) << file;
        evs.insert(std::lround(e.ev() * 10));
    }
    EXPECT_EQ(evs, (std::multiset<long>{-10, 0, 10}));
    EXPECT_EQ(shotsTaken().size(), 3u);
    EXPECT_EQ(camera.propertyValue(kShutter), kHundredth);
    EXPECT_EQ(camera.propertyValue(kIso), 200u);
    EXPECT_NE(std::find(numShotsEnabled.begin(), numShotsEnabled.end(), false), numShotsEnabled.end());
    EXPECT_TRUE(eb->controlState(Eb::ctManualMode).enabled);
}

// The lists offer the camera's values, and the rows start as the plan's, each at its own EV.
// The lists stay watched (each item's id its place) for the rest of the test.
void ExposureBracketing::expectTheTableStartsAsThePlan(Lists& lists, CSlotHolder& listSlots)
{
    listSlots += manual->signalClearCB().connect([&](Meb::ControlType t) { lists[t].clear(); });
    listSlots += manual->signalAddCBItem().connect([&](Meb::ControlType t, CString text, int id) {
        EXPECT_EQ(size_t(id), lists[t].size());
        lists[t].push_back(text.toStdString());
    });
    manual->updateUI();
    root->onUpdate(0);
    EXPECT_EQ(lists[Meb::ctIso], (std::vector<std::string>{"100", "200", "400", "800", "1600"}));
    ASSERT_EQ(lists[Meb::ctAperture].size(), 5u);
    EXPECT_EQ(lists[Meb::ctAperture][0].rfind("f/", 0), 0u);
    ASSERT_EQ(lists[Meb::ctShutterSpeed].size(), 5u);

    ASSERT_EQ(manual->numShots(), 3);
    EXPECT_EQ(manual->currentEv(0).text.toStdString(), "-1.0");
    EXPECT_EQ(manual->currentEv(1).text.toStdString(), "0.0");
    EXPECT_EQ(manual->currentEv(2).text.toStdString(), "1.0");
    for (size_t row = 0; row < 3; ++row)
        EXPECT_FALSE(manual->currentEv(row).duplicate) << row;
}

// Row 0 at the camera's own shutter speed and ISO: 0 EV like row 1, and both flagged.
void ExposureBracketing::editRowZeroToRowOnesExposure()
{
    const int shutter1 = manual->currentShutterSpeed(1);
    manual->setShutterSpeed(0, shutter1);
    manual->setIso(0, kIsoIdOf200);
    root->onUpdate(0);
    ASSERT_FALSE(evChanged.empty());
    EXPECT_EQ(evChanged.back(), 0u);
    EXPECT_EQ(manual->currentEv(0).text.toStdString(), "0.0");
    EXPECT_TRUE(manual->currentEv(0).duplicate);
    EXPECT_TRUE(manual->currentEv(1).duplicate);
    EXPECT_FALSE(manual->currentEv(2).duplicate);
}

// The same value again, a negative one, one past the list and a row past the table:
// nothing changes and nothing is sent.
void ExposureBracketing::expectRefusedEditsChangeNothing(const Rows& before)
{
    evChanged.clear();
    CapturedLog refusals;
    manual->setIso(0, kIsoIdOf200);
    manual->setIso(0, -1);
    manual->setIso(0, 5);
    manual->setShutterSpeed(0, 5);
    manual->setAperture(0, 5);
    manual->setIso(3, 0);
    root->onUpdate(0);
    EXPECT_TRUE(evChanged.empty());
    EXPECT_EQ(rows(), before);
    // Each refusal is reported as the setter the caller called.
    EXPECT_EQ(refusals.count("Assertion failed: isoIdx >= 0 && isoIdx < ebData->numIso() at void CCntManualEB::setIso("), 1u);
    EXPECT_EQ(refusals.count("at void CCntManualEB::setShutterSpeed("), 1u);
    EXPECT_EQ(refusals.count("at void CCntManualEB::setAperture("), 1u);
    EXPECT_EQ(refusals.count("Assertion failed: shotIdx < m_currentEvs.size() at void CCntManualEB::setIso("), 1u);
}

// ISO up until one row sits on the last ISO; one step more moves no row.
void ExposureBracketing::expectIsoShiftsStopAtTheLastIso(const Rows& before)
{
    int highest = 0;
    for (const auto& r : rows())
        highest = std::max(highest, r[1]);
    manual->shiftISO(4 - highest);
    auto shifted = rows();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(shifted[i][1], before[i][1] + 4 - highest) << i;
    manual->shiftISO(1);
    EXPECT_EQ(rows(), shifted);
    manual->shiftISO(highest - 4);
    EXPECT_EQ(rows(), before);
}

// A Nikon body lists its shutter speeds the other way round: +1 moves toward the start.
void ExposureBracketing::expectShutterShiftsRunTheNikonWay(const Rows& before)
{
    int lowest = 4;
    for (const auto& r : rows())
        lowest = std::min(lowest, r[0]);
    ASSERT_GT(lowest, 0);
    manual->shiftShutterSpeed(1);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(rows()[i][0], before[i][0] - 1) << i;
    manual->shiftShutterSpeed(-1);
    EXPECT_EQ(rows(), before);
}

// Accepting the edited table: the step turns "Manual" and the bracket shoots the rows.
void ExposureBracketing::acceptAndShootTheTable()
{
    manual->accept();
    ASSERT_TRUE(runtime.tickUntil([&] { return eb->controlState(Eb::ctStepSize).currentItemId == 4; }));
    EXPECT_EQ(itemTexts(*eb, Eb::ctStepSize), (std::vector<std::string>{"1/3", "1/2", "1", "2", "Manual"}));
    EXPECT_TRUE(data->hasDuplicates());
    const size_t bracketStart = shotsTaken().size();
    shoot();
    ASSERT_TRUE(runtime.tickUntil([&] { return shotsTaken().size() == bracketStart + 3 && idle(); }));
    std::multiset<long> evs;
    for (size_t i = bracketStart; i < bracketStart + 3; ++i)
        evs.insert(std::lround(shotsTaken()[i].ev() * 10));
    EXPECT_EQ(evs, (std::multiset<long>{0, 0, 10}));
}

// A preview with row 2's settings: the program sets the row's shutter speed, ISO and
// aperture (as the camera's own value ids), the table is disabled meanwhile and enabled
// when the program ends, and the camera is back on its settings afterwards. (The test
// camera has no capture to its memory, which a Nikon preview uses, so the program's
// commands are read from its log instead of a picture.)
void ExposureBracketing::expectPreviewSendsTheRowsSettings()
{
    root->onUpdate(0);
    disabled.clear();
    CapturedLog previewLog;
    const CEbData::EVDATA row2 = {manual->currentShutterSpeed(2), manual->currentIso(2), manual->currentAv(2), 0.0, {}};
    manual->takePreview(2);
    ASSERT_TRUE(runtime.tickUntil([&] { return idle() && !disabled.empty() && !disabled.back(); }));
    EXPECT_NE(std::find(disabled.begin(), disabled.end(), true), disabled.end());
    const auto sent = [&](enPropType type, int32_t id) {
        return previewLog.contains("cmdSetProperty, propType =  " + std::to_string(int(type))
                                   + " , value = " + std::to_string(id));
    };
    EXPECT_TRUE(sent(ptShutterSpeed, data->tvNativeIndexByOrd(row2.tv)));
    EXPECT_TRUE(sent(ptIso, data->isoNativeIndexByOrd(row2.iso)));
    EXPECT_TRUE(sent(ptAperture, data->apertureNativeIndexByOrd(row2.aperture)));
    EXPECT_EQ(data->isoNativeIndexByOrd(row2.iso), 400);
    EXPECT_TRUE(runtime.tickUntil(
        [&] { return camera.propertyValue(kIso) == 200 && camera.propertyValue(kShutter) == kHundredth; }));
}

// The manual table: its rows start as the plan's, a cell edit recomputes that row's EV and
// flags rows of the same EV, an unchanged or impossible value changes nothing, column
// shifts move every row or none, accepting an edit makes the step "Manual" and the bracket
// shoots the table, a preview sends the row's settings with the table disabled meanwhile,
// and a smaller bracket closes the table.
TEST_F(ExposureBracketing, ManualTableEditsShiftsPreviewsAndAccept)
{
    manualExposure();
    plan(2, 2);
    Lists lists;
    CSlotHolder listSlots;
    ASSERT_NO_FATAL_FAILURE(expectTheTableStartsAsThePlan(lists, listSlots));
    ASSERT_NO_FATAL_FAILURE(editRowZeroToRowOnesExposure());
    const Rows before = rows();
    ASSERT_NO_FATAL_FAILURE(expectRefusedEditsChangeNothing(before));
    ASSERT_NO_FATAL_FAILURE(expectIsoShiftsStopAtTheLastIso(before));
    ASSERT_NO_FATAL_FAILURE(expectShutterShiftsRunTheNikonWay(before));
    ASSERT_NO_FATAL_FAILURE(acceptAndShootTheTable());
    ASSERT_NO_FATAL_FAILURE(expectPreviewSendsTheRowsSettings());

    // A smaller bracket closes the table.
    closes = 0;
    eb->setNumShots(0);
    root->onUpdate(0);
    EXPECT_GE(closes, 1);
}

// Accepting an unchanged table leaves the step alone; a rejected edit is lost; a new
// automatic step replaces unaccepted edits with the plan's rows.
TEST_F(ExposureBracketing, AcceptUnchangedRejectAndReplan)
{
    manualExposure();
    plan(2, 2);
    const auto planned = rows();
    ASSERT_EQ(planned.size(), 3u);
    manual->accept();
    runtime.core->onUpdate();
    EXPECT_EQ(data->stepNameByOrd(data->stepCurrentOrd()).toStdString(), "1");

    manual->setIso(0, planned[0][1] == 0 ? 1 : 0);
    EXPECT_NE(rows(), planned);
    manual->reject();
    EXPECT_EQ(rows(), planned);

    manual->setIso(0, planned[0][1] == 0 ? 1 : 0);
    const auto edited = rows();
    eb->setStepSize(3);
    runtime.core->onUpdate();
    EXPECT_EQ(data->stepNameByOrd(data->stepCurrentOrd()).toStdString(), "2");
    std::vector<std::vector<int>> replanned;
    for (int i = 0; i < 3; ++i) {
        const CEbData::EVDATA row = data->manualEVByOrd(i);
        replanned.push_back({row.tv, row.iso, row.aperture});
    }
    EXPECT_EQ(rows(), replanned);
    EXPECT_NE(rows(), edited);
    // The camera has nothing nearer to -2 EV than 1/250 s at ISO 100.
    EXPECT_EQ(manual->currentEv(0).text.toStdString(), "-2.3");
}
