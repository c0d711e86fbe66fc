#include "network/cnikonprofileslist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cloggeros.h"
#include "core/cmessageshower.h"
#include "io/cfile.h"
#include "io/cmemorydevice.h"
#include "support/nikoncamerafixture.h"
#include "support/ptpbytes.h"
#include "support/ptplogcapture.h"

using namespace qrtest;

namespace {

std::vector<uint8_t> vec(const CByteArray& a)
{
    const uint8_t* p = static_cast<const uint8_t*>(a.getData());
    return p ? std::vector<uint8_t>(p, p + a.getSize()) : std::vector<uint8_t>();
}

CByteArray bytes(const std::vector<uint8_t>& v) { return CByteArray(v.data(), v.size()); }

CByteArray guid(uint8_t seed)
{
    std::vector<uint8_t> g(16);
    for (size_t i = 0; i < g.size(); ++i) {
        g[i] = uint8_t(seed + i);
    }
    return bytes(g);
}

CNikonProfile profile(const char* name, uint8_t seed)
{
    CNikonProfile p;
    p.m_cameraGuid = guid(0xA0);
    p.m_name = name;
    p.m_date = "2026-01-02";
    p.m_ipAddress = "192.168.1.2";
    p.m_gateway = "192.168.1.1";
    p.m_dns = "192.168.1.1";
    p.m_wifiName = "Nikon_WU2";
    p.m_guid = guid(seed);
    p.m_cameraName = "Z 6";
    return p;
}

std::vector<uint8_t> saved(const CNikonProfilesList& list)
{
    CByteArray out;
    CMemoryDevice device(&out);
    device.open(CIODevice::WriteOnly);
    EXPECT_EQ(list.save(&device), 0);
    return vec(out);
}

int loadInto(CNikonProfilesList& list, const std::vector<uint8_t>& data)
{
    CByteArray in = bytes(data);
    CMemoryDevice device(&in);
    device.open(CIODevice::ReadOnly);
    return list.load(&device);
}

struct Recorder
{
    explicit Recorder(CNikonProfilesList& list)
    {
        slots += list.siglan_profileAdded().connect([this](unsigned id) { events.push_back("add " + std::to_string(id)); });
        slots += list.signal_profileRemoved().connect(
            [this](unsigned id) { events.push_back("remove " + std::to_string(id)); });
        slots += list.signal_curProfileChanged().connect(
            [this](unsigned id) { events.push_back("current " + std::to_string(int(id))); });
    }
    std::vector<std::string> events;
    CSlotHolder slots;
};

} // namespace

TEST(NikonProfilesList, EmptyListIsFourteenBytes)
{
    CNikonProfilesList list;
    EXPECT_EQ(saved(list), (std::vector<uint8_t>{0x4E, 0x49, 0x50, 0x4C, 1, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(NikonProfilesList, FakeProfileRecordIsSixtySixBytes)
{
    CNikonProfilesList list;
    EXPECT_EQ(list.addGuid(guid(1)), 0);
    EXPECT_EQ(list.addGuid(guid(1)), 0);
    EXPECT_EQ(list.numProfiles(), 1u);
    EXPECT_EQ(list.addGuid(CByteArray()), -4);
    const std::vector<uint8_t> all = saved(list);
    ASSERT_EQ(all.size(), 10u + 66u + 4u);
    std::vector<uint8_t> expected = {'N', 'I', 'P', 'F', 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        expected.insert(expected.end(), {1, 0, 0, 0, 0});
    }
    expected.insert(expected.end(), {0x10, 0, 0, 0});
    const std::vector<uint8_t> g = vec(guid(1));
    expected.insert(expected.end(), g.begin(), g.end());
    expected.insert(expected.end(), {1, 0, 0, 0, 0, 1});
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 10, all.begin() + 76), expected);
    EXPECT_EQ(std::vector<uint8_t>(all.end() - 4, all.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(NikonProfilesList, IdsCurrentProfileAndSignals)
{
    CNikonProfilesList list;
    Recorder rec(list);
    EXPECT_EQ(list.addProfile(profile("a", 1)), 0);
    EXPECT_EQ(list.addProfile(profile("b", 2)), 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"add 1", "current 1", "add 2"}));
    CNikonProfile same = profile("a", 1);
    same.m_cameraName = "another name";
    EXPECT_EQ(list.addProfile(same), -4);
    CNikonProfile noGuid = profile("c", 3);
    noGuid.m_guid = CByteArray();
    EXPECT_EQ(list.addProfile(noGuid), -4);
    CNikonProfile fake = profile("a", 1);
    fake.m_fake = true;
    EXPECT_EQ(list.addProfile(fake), 0);
    EXPECT_EQ(list.numProfiles(), 3u);

    rec.events.clear();
    list.removeProfileById(1);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"remove 1", "current -1"}));
    EXPECT_EQ(list.currentProfile(), 0xFFFFFFFFu);
    list.removeProfileByOrd(0);
    list.removeProfileByOrd(5);
    list.removeProfileByOrd(-1);
    EXPECT_EQ(list.numProfiles(), 1u);
    EXPECT_EQ(list.profileIdByOrd(0), 3u);
    EXPECT_TRUE(list.isFakeProfileByOrd(0));
    EXPECT_EQ(list.addProfile(profile("d", 4)), 0);
    EXPECT_EQ(list.profileIdByOrd(1), 4u);

    EXPECT_EQ(list.profileIdByOrd(-1), 0xFFFFFFFFu);
    EXPECT_TRUE(list.profileNameByOrd(-1).isEmpty());
    EXPECT_TRUE(list.profileGuidByOrd(-1).isEmpty());
    EXPECT_TRUE(list.profileCameraNameByOrd(9).isEmpty());
    EXPECT_FALSE(list.isFakeProfileByOrd(-1));
    EXPECT_TRUE(list.profileGuidById(0xFFFFFFFFu).isEmpty());
    EXPECT_EQ(vec(list.profileGuidById(4)), vec(guid(4)));
}

TEST(NikonProfilesList, RoundTripKeepsFieldsAndCurrent)
{
    CNikonProfilesList list;
    list.addProfile(profile("home", 1));
    list.addProfile(profile("studio", 2));
    list.addGuid(guid(9));
    list.setCurrentProfile(2);
    const std::vector<uint8_t> data = saved(list);

    CNikonProfilesList back;
    Recorder rec(back);
    EXPECT_EQ(loadInto(back, data), 0);
    ASSERT_EQ(back.numProfiles(), 3u);
    EXPECT_EQ(toStd(back.profileNameByOrd(1)), "studio");
    EXPECT_EQ(toStd(back.profileCameraNameByOrd(0)), "Z 6");
    EXPECT_TRUE(back.isFakeProfileByOrd(2));
    EXPECT_EQ(back.currentProfile(), back.profileIdByOrd(1));
    EXPECT_EQ(rec.events.back(), "current 2");
    EXPECT_EQ(saved(back), data);

    // Loading again adds only the fake profile once more.
    EXPECT_EQ(loadInto(back, data), 0);
    EXPECT_EQ(back.numProfiles(), 4u);
}

TEST(NikonProfilesList, DamagedStreams)
{
    CNikonProfilesList source;
    source.addProfile(profile("home", 1));
    source.addProfile(profile("studio", 2));
    const std::vector<uint8_t> good = saved(source);
    const size_t firstRecordEnd = 10 + (good.size() - 14) / 2;

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        int result;
        unsigned kept;
    };
    std::vector<Case> cases;
    cases.push_back({"wrong magic", {'N', 'I', 'P', 'X', 1, 1, 0, 0, 0, 0}, -6, 0});
    cases.push_back({"wrong version", {'N', 'I', 'P', 'L', 2, 1, 0, 0, 0, 0}, -1, 0});
    cases.push_back({"magic only", {'N', 'I', 'P'}, -6, 0});
    std::vector<uint8_t> huge = good;
    huge[6] = 0xFF, huge[7] = 0xFF, huge[8] = 0xFF, huge[9] = 0x7F;
    cases.push_back({"count of 2^31-1", huge, 0, 2});
    std::vector<uint8_t> negative = good;
    negative[9] = 0x80;
    cases.push_back({"negative count", negative, 0, 0});
    cases.push_back({"cut inside the second record", std::vector<uint8_t>(good.begin(), good.begin() + firstRecordEnd + 20), 0, 1});
    cases.push_back({"cut before the current ordinal", std::vector<uint8_t>(good.begin(), good.end() - 4), 0, 2});
    std::vector<uint8_t> longName = good;
    longName[16] = 0xFF, longName[17] = 0xFF, longName[18] = 0xFF, longName[19] = 0x7F; // first name's count
    cases.push_back({"text count past the end", longName, 0, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNikonProfilesList list;
        EXPECT_EQ(loadInto(list, c.data), c.result);
        EXPECT_EQ(list.numProfiles(), c.kept);
    }
}

TEST(NikonProfilesList, FileSaveKeepsPreviousFileOnFailure)
{
    const std::string path = ::testing::TempDir() + "nipl_file_test.dat";
    std::remove(path.c_str());
    CNikonProfilesList list;
    list.addProfile(profile("home", 1));
    EXPECT_EQ(list.save(CString(path)), 0);
    CNikonProfilesList back;
    EXPECT_EQ(back.load(CString(path)), 0);
    EXPECT_EQ(back.numProfiles(), 1u);
    EXPECT_FALSE(CFile(CString(path + "_tmp")).exists());
    EXPECT_EQ(back.load(CString(path + ".missing")), -7);
    EXPECT_EQ(back.load(CString()), -4);
    EXPECT_EQ(list.save(CString()), -4);
    // A path that cannot be opened for writing leaves nothing behind.
    EXPECT_EQ(list.save(CString(::testing::TempDir() + "no/such/folder/file")), -7);
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------------------
// Reading profiles from a scripted camera

namespace {

std::vector<uint8_t> summary(uint32_t count, const CByteArray& cameraGuid)
{
    PtpBytes b;
    b.u16(100).u32(count).u64(0);
    for (uint8_t x : vec(cameraGuid)) {
        b.u8(x);
    }
    b.str("Z 6_1234");
    return b.bytes();
}

std::vector<uint8_t> profileAnswer(const std::string& name, uint8_t kind, const CByteArray& g, const std::string& key)
{
    PtpBytes b;
    b.u16(100).str(name).str("20260102").str("x").u8(kind).u16(0);
    b.u32(0xC0A80102).u8(0).u32(0xC0A80101).u32(0x08080808).u32(0);
    b.u32(9);
    for (char c : std::string("Nikon_WU2")) {
        b.u8(uint8_t(c));
    }
    b.u16(0).u32(uint32_t(key.size()));
    for (char c : key) {
        b.u8(uint8_t(c));
    }
    for (int i = 0; i < 27; ++i) {
        b.u8(0);
    }
    for (uint8_t x : vec(g)) {
        b.u8(x);
    }
    b.str("Z 6");
    return b.bytes();
}

class NikonProfilesReadTest : public NikonCameraTest
{
protected:
    void SetUp() override
    {
        NikonCameraTest::SetUp();
        ptp->markSessionOpen(false);
        list = std::make_shared<CNikonProfilesList>();
        dialogSlot = CMessageShower::instance().signalShowDialog.connect(
            std::function<void(CMessageShower::Dialog)>([this](CMessageShower::Dialog d) { dialogs.push_back(toStd(d.text)); }));
    }

    std::shared_ptr<CNikonProfilesList> list;
    std::vector<std::string> dialogs;
    CSlot dialogSlot;
};

} // namespace

TEST_F(NikonProfilesReadTest, PasswordFrames)
{
    EXPECT_EQ(vec(CNikonProfilesList::passwordData(CString())), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(vec(CNikonProfilesList::passwordData(CString("a"))), (std::vector<uint8_t>{2, 'a', 0, 0, 0}));
    EXPECT_EQ(CNikonProfilesList::passwordData(CString(std::string(254, 'p'))).getSize(), 1u + 255u * 2u);
    EXPECT_TRUE(CNikonProfilesList::passwordData(CString(std::string(255, 'p'))).isEmpty());
}

TEST_F(NikonProfilesReadTest, ReadsProfilesWithoutLoggingSecrets)
{
    const std::string logPath = ::testing::TempDir() + "nikon_profiles_log.txt";
    std::remove(logPath.c_str());
    CLoggerOs* fileLog = nullptr;
    ASSERT_EQ(CLoggerOs::createLoggerOs(&fileLog), 0);
    ASSERT_EQ(fileLog->openFile(CString(logPath), false), 0);
    CLoggerOs* previous = Logger::m_loggerOs;
    Logger::m_loggerOs = fileLog;

    const CByteArray cameraGuid = guid(0xC0);
    transport->queueAnswer(0x90E8, answer({}));
    transport->queueAnswer(0x90EB, answer(summary(3, cameraGuid)));
    transport->queueAnswer(0x90ED, answer(profileAnswer("home", 1, guid(0x10), "KEYSECRET1")));
    transport->queueAnswer(0x90ED, answer(profileAnswer("ftp", 2, guid(0x20), "KEYSECRET2")));
    transport->queueAnswer(0x90ED, answer(profileAnswer("studio", 1, guid(0x30), "KEYSECRET3")));
    list->requestProfiles(camera, CString("PASSWORD9"));
    EXPECT_TRUE(tickUntil([this] { return list->numProfiles() == 2 && idle(); }));

    Logger::m_loggerOs = previous;
    fileLog->closeFile();
    delete fileLog;

    ASSERT_EQ(transport->requestCount(0x90ED), 3u);
    std::vector<uint32_t> params;
    for (const auto& r : transport->requests()) {
        if (r.code == 0x90ED) {
            params.push_back(r.params.at(0));
        }
    }
    EXPECT_EQ(params, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(toStd(list->profileNameByOrd(0)), "home");
    EXPECT_EQ(toStd(list->profileNameByOrd(1)), "studio");
    EXPECT_EQ(list->currentProfile(), list->profileIdByOrd(0));

    // The password went out as its frame.
    for (const auto& r : transport->requests()) {
        if (r.code == 0x90E8) {
            EXPECT_EQ(r.outData.size(), 1u + 10u * 2u);
            EXPECT_EQ(r.outData.at(0), 10);
        }
    }

    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_NE(log.find("it`s a ftp profile. skip it"), std::string::npos);
    EXPECT_NE(log.find("home"), std::string::npos);
    for (const char* secret : {"KEYSECRET", "PASSWORD9"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    for (const CByteArray& g : {cameraGuid, guid(0x10), guid(0x30)}) {
        EXPECT_EQ(log.find(toStd(g.generateDump(false))), std::string::npos);
        EXPECT_EQ(log.find(toStd(g.generateDump(true))), std::string::npos);
    }
    std::remove(logPath.c_str());
}

TEST_F(NikonProfilesReadTest, ProfileFieldsAndDuplicates)
{
    const CByteArray cameraGuid = guid(0xC0);
    for (int round = 0; round < 2; ++round) {
        transport->queueAnswer(0x90E8, answer({}));
        transport->queueAnswer(0x90EB, answer(summary(1, cameraGuid)));
        transport->queueAnswer(0x90ED, answer(profileAnswer("home", 1, guid(0x10), "k")));
        list->requestProfiles(camera, CString());
        EXPECT_TRUE(settle());
    }
    ASSERT_EQ(list->numProfiles(), 1u);
    CNikonProfile p;
    ASSERT_TRUE(CNikonProfilesList::parseProfile(bytes(profileAnswer("home", 1, guid(0x10), "")), p));
    EXPECT_EQ(toStd(p.m_ipAddress), "192.168.1.2");
    EXPECT_EQ(toStd(p.m_gateway), "192.168.1.1");
    EXPECT_EQ(toStd(p.m_dns), "8.8.8.8");
    EXPECT_EQ(toStd(p.m_wifiName), "Nikon_WU2");
    EXPECT_EQ(toStd(p.m_cameraName), "Z 6");
    EXPECT_EQ(vec(p.m_guid), vec(guid(0x10)));
    // Every prefix of a profile answer is refused whole.
    const std::vector<uint8_t> full = profileAnswer("home", 1, guid(0x10), "key");
    for (size_t n = 0; n < full.size(); ++n) {
        CNikonProfile partial;
        EXPECT_FALSE(CNikonProfilesList::parseProfile(bytes(std::vector<uint8_t>(full.begin(), full.begin() + n)), partial))
            << n;
    }
}

TEST_F(NikonProfilesReadTest, RefusalsAndBounds)
{
    struct Case
    {
        const char* what;
        uint16_t passwordAnswer;
        uint16_t summaryAnswer;
        uint32_t count;
        const char* message;
        size_t reads;
    };
    const Case cases[] = {
        {"password refused", 0x2019, 0x2001, 1, "CC_Invalid_Camera_Password_Or_CameraNot_Supported", 0},
        {"no profiles", 0x2001, 0x2001, 0, "CC_ProfilesNotFoundInCamera", 0},
        {"summary refused every time", 0x2001, 0x2019, 1, "CC_Error_Requesting_Profiles", 0},
        {"absurd profile count", 0x2001, 0x2001, 0xFFFFFFFF, nullptr, CNikonProfilesList::kMaxCameraProfiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport->clearRequests();
        dialogs.clear();
        transport->queueAnswer(0x90E8, answer({}, c.passwordAnswer));
        transport->setDefaultAnswer(0x90EB, answer(summary(c.count, guid(0xC0)), c.summaryAnswer));
        transport->setDefaultAnswer(0x90ED, answer({}));
        list->requestProfiles(camera, CString("pw"));
        EXPECT_TRUE(settle());
        if (c.message) {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0], c.message);
        } else {
            EXPECT_TRUE(dialogs.empty());
        }
        EXPECT_EQ(transport->requestCount(0x90ED), c.reads);
    }
}

TEST_F(NikonProfilesReadTest, OverlongPasswordSendsNothing)
{
    list->requestProfiles(camera, CString(std::string(255, 'p')));
    EXPECT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x90E8), 0u);
    EXPECT_EQ(dialogs.size(), 1u);
}
