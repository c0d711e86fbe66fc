// The Nikon Wi-Fi profiles controller: the GUID text against Python's big integers, the
// texts it refuses, the profiles it adds, names and removes, and the secrets it keeps out of
// the log and the settings file.
#include "controllers/remote/ccntnikonprofiles.h"
#include "controllers/remote/ccntnikonprofiles_p.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/csettings.h"
#include "network/cnikonprofileslist.h"
#include "network/cserverlist.h"

#include "support/cntcorefixture.h"
#include "support/ptpipresponder.h"
#include "support/prefsupport.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <random>
#include <sstream>

using P = CCntNikonProfilesPrivate;

namespace {

std::string hexOf(const CByteArray& bytes)
{
    std::string hex;
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    for (size_t i = 0; i < bytes.getSize(); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", data[i]);
        hex += two;
    }
    return hex;
}

// The text of each GUID as Python's arbitrary-precision integers make it.
std::vector<std::string> pythonTexts(const std::vector<std::string>& hexes)
{
    static const char* script = R"(
import sys
def word(n):
    s = ''
    for _ in range(14):
        s = chr(65 + n % 26) + s
        n //= 26
    assert n == 0
    return s
for h in sys.argv[1:]:
    b = bytes.fromhex(h)
    w0 = int.from_bytes(b[:8], 'little')
    w1 = int.from_bytes(b[8:], 'little')
    letters = word(w0) + word(w1)
    print(' '.join(letters[i:i + 4] for i in range(0, 28, 4)) + chr(65 + (w0 ^ w1) % 26))
)";
    std::vector<std::string> argv = {"python3", "-c", script};
    argv.insert(argv.end(), hexes.begin(), hexes.end());
    const qrtest::ProgramResult result = qrtest::runProgram(argv);
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ShownMessages
{
    ShownMessages()
    {
        slot = CMessageShower::instance().signalShowDialog.connect(
            [this](CMessageShower::Dialog d) { texts.push_back(d.text.toStdString()); });
    }
    std::vector<std::string> texts;
    CSlot slot;
};

} // namespace

TEST(NikonProfileGuid, TextRoundTripMatchesPythonBigIntegers)
{
    std::mt19937_64 random(20261214);
    std::vector<CByteArray> guids;
    std::vector<std::string> hexes;
    uint8_t extremes[3][16] = {};
    std::fill(std::begin(extremes[1]), std::end(extremes[1]), 0xFF);
    extremes[2][7] = 0x80;
    for (auto& bytes : extremes)
        guids.emplace_back(bytes, 16);
    for (int i = 0; i < 64; ++i) {
        uint8_t bytes[16];
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        guids.emplace_back(bytes, 16);
    }
    for (const CByteArray& g : guids)
        hexes.push_back(hexOf(g));
    const std::vector<std::string> expected = pythonTexts(hexes);
    if (expected.empty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(expected.size(), guids.size());
    for (size_t i = 0; i < guids.size(); ++i) {
        SCOPED_TRACE(hexes[i]);
        const CString text = P::guidText(guids[i]);
        EXPECT_EQ(text.toStdString(), expected[i]);
        EXPECT_EQ(text.toStdString().size(), 35u);
        CByteArray back;
        ASSERT_TRUE(P::parseGuidText(text, back));
        EXPECT_EQ(hexOf(back), hexes[i]);
    }
    EXPECT_EQ(P::guidText(guids[0]).toStdString(), "AAAA AAAA AAAA AAAA AAAA AAAA AAAAA");
    EXPECT_TRUE(P::guidText(CByteArray("short", 5)).isEmpty());
}

TEST(NikonProfileGuid, RefusedTexts)
{
    const std::string valid = P::guidText(CByteArray("0123456789abcdef", 16)).toStdString();
    std::string wrongCheck = valid;
    wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
    std::string outside = valid;
    outside[0] = '[';  // the code after Z: a digit 26
    std::string digit = valid;
    digit[1] = '1';
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"valid", valid, true},
        {"lower case, spaces anywhere", " aaaaaaa aaaaaaaaaaaaaa aaaaaaaa ", true},
        {"28 letters", std::string(28, 'A'), false},
        {"30 letters", std::string(30, 'A'), false},
        {"a word beyond 64 bits", std::string(14, 'Z') + std::string(15, 'A'), false},
        {"second word beyond 64 bits", std::string(14, 'A') + std::string(14, 'Z') + "A", false},
        {"wrong check letter", wrongCheck, false},
        {"a character after Z", outside, false},
        {"a digit", digit, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteArray guid;
        EXPECT_EQ(P::parseGuidText(CString(c.text.c_str()), guid), c.accepted);
    }
    CByteArray zero;
    ASSERT_TRUE(P::parseGuidText(CString("aaaa aaaa aaaa aaaa aaaa aaaa aaaaa"), zero));
    EXPECT_EQ(hexOf(zero), std::string(32, '0'));
}

// Through the controller set: a typed GUID becomes a placeholder profile that the dialog
// lists; a bad one warns and adds nothing; the GUID and the camera password stay out of the
// log and the settings file.
TEST(NikonProfiles, AddNameRemoveAndKeepTheGuidSecret)
{
    qrtest::CoreRuntime runtime;
    CapturedLog log;
    ShownMessages messages;
    const auto root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntNikonProfiles> profiles = root->nikonProfiles();
    ASSERT_TRUE(profiles);
    std::vector<std::string> heard;
    CSlotHolder slots;
    slots += profiles->signal_newProfileAdded().connect([&](unsigned int id) { heard.push_back("added " + std::to_string(id)); });
    slots += profiles->signal_clearList().connect([&] { heard.push_back("clear"); });
    slots += profiles->signal_existingProfileRemoved().connect(
        [&](unsigned int id) { heard.push_back("removed " + std::to_string(id)); });

    const CByteArray guid("Pair-me-0123456!", 16);
    const std::string text = P::guidText(guid).toStdString();
    const int before = profiles->numProfiles();
    profiles->addProfile(CString(text.c_str()));
    EXPECT_EQ(profiles->numProfiles(), before + 1);
    EXPECT_TRUE(messages.texts.empty());
    // A wrong text warns and adds nothing.
    profiles->addProfile(CString("AAAA"));
    EXPECT_EQ(messages.texts, std::vector<std::string>{"CC_Error_Reading_GUID"});
    EXPECT_EQ(profiles->numProfiles(), before + 1);

    root->onUpdate(0);
    heard.clear();
    profiles->refreshList();
    root->onUpdate(0);
    ASSERT_EQ(heard.size(), size_t(before + 2));
    EXPECT_EQ(heard[0], "clear");
    const unsigned int id = unsigned(std::stoul(heard.back().substr(6)));
    EXPECT_EQ(profiles->profileNameById(id).toStdString(), "CC_Manual");
    EXPECT_EQ(profiles->profileGuidById(id).toStdString(), text);
    EXPECT_TRUE(profiles->profileCameraNameById(id).isEmpty());
    // An unknown id answers empty texts.
    EXPECT_TRUE(profiles->profileGuidById(0xFFFF0).isEmpty());
    EXPECT_TRUE(profiles->profileNameById(0xFFFF0).isEmpty());
    profiles->setCurrentProfile(id);
    EXPECT_TRUE(profiles->isCurrentProfile(id));

    // The password of a request that has no Nikon camera to go to is dropped unused.
    profiles->requestProfiles(CString("wifi-Secret-42"));

    // The log names the GUID by a short hash at most; the settings file holds none of it.
    const std::string hex = hexOf(guid);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(text), std::string::npos) << line;
        EXPECT_EQ(line.find(text.substr(0, 14)), std::string::npos) << line;
        EXPECT_EQ(line.find("Pair-me"), std::string::npos) << line;
        EXPECT_EQ(line.find(hex.substr(0, 16)), std::string::npos) << line;
        EXPECT_EQ(line.find("wifi-Secret-42"), std::string::npos) << line;
    }
    EXPECT_TRUE(log.contains(P::guidHash(guid).toStdString()));
    const std::string ini = readFile(qrtest::settingsFilePath());
    EXPECT_NE(ini.find("ServerList"), std::string::npos);
    EXPECT_EQ(ini.find("Pair-me"), std::string::npos);
    EXPECT_EQ(ini.find("wifi-Secret"), std::string::npos);
    // ... while the profile list has its own private file, from which it loads again.
    const std::string profileFile = cApp()->commonPath().toStdString() + "/nikonprofiles.dat";
    struct stat info = {};
    ASSERT_EQ(stat(profileFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(profileFile).find("Pair-me-0123456!"), std::string::npos);
    {
        CServerList reloaded;
        EXPECT_EQ(int(reloaded.nikonProfilesList()->numProfiles()), before + 1);
    }

    heard.clear();
    profiles->removeProfileWithId(id);
    root->onUpdate(0);
    EXPECT_EQ(heard, std::vector<std::string>{"removed " + std::to_string(id)});
    EXPECT_EQ(profiles->numProfiles(), before);
}

// With a Nikon body connected on Wi-Fi under a paired GUID: the profile request goes to the
// camera (which has no profiles to give), and neither the pairing GUID nor the camera's
// password reaches a log line or the settings file on the way.
TEST(NikonProfiles, ConnectingAndRequestingKeepTheSecretsOutOfLogAndSettings)
{
    CapturedLog log;
    PtpIpResponder camera;
    camera.setPersonality(PtpIpResponder::Personality::Nikon);
    ASSERT_TRUE(camera.start(qrtest::kCameraAddress, 0));
    qrtest::CoreRuntime runtime;
    const auto root = runtime.createRootSet();
    ASSERT_TRUE(root);
    const std::shared_ptr<CCntNikonProfiles> profiles = root->nikonProfiles();
    ASSERT_TRUE(profiles);
    ASSERT_TRUE(runtime.connectCamera(camera));
    ASSERT_TRUE(runtime.tickUntil([&] { return profiles->controlState(0).enabled; }));

    const size_t before = camera.requests().size();
    profiles->requestProfiles(CString("wifi-Secret-42"));
    ASSERT_TRUE(runtime.tickUntil([&] { return camera.requests().size() > before; }));
    for (int i = 0; i < 50; ++i)
        runtime.core->onUpdate();
    // The user's entry is saved with the list of profiles.
    runtime.factory->serverList->save();

    const CByteArray pairing("QuorvanBench0001", 16);
    const std::string guidText = P::guidText(pairing).toStdString();
    const std::string hex = hexOf(pairing);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("QuorvanBench0001"), std::string::npos) << line;
        EXPECT_EQ(line.find(guidText.substr(0, 14)), std::string::npos) << line;
        EXPECT_EQ(line.find(hex.substr(0, 16)), std::string::npos) << line;
        EXPECT_EQ(line.find("wifi-Secret-42"), std::string::npos) << line;
    }
    const std::string ini = readFile(qrtest::settingsFilePath());
    EXPECT_EQ(ini.find("QuorvanBench0001"), std::string::npos);
    EXPECT_EQ(ini.find("wifi-Secret"), std::string::npos);

    runtime.factory->deviceList->toggleConnectedState(runtime.cameraNode->infoId());
    runtime.tickUntil([&] { return !root->deviceListInfo(); }, 30);
    runtime.cameraNode.reset();
    camera.stop();
}
