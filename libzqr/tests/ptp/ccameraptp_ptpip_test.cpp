// The PTP camera over the real PTP/IP transport and our own PTP/IP camera on 127.0.0.1:
// the opening chain, a property read, written and read back, a shot to RAM that ends with
// the image handed on, a download in parts with progress, and downloads that fail (a part
// refused, a part cut short, the link dropped).
#include "ptp/ccameraptp.h"

#include "core/csettings.h"
#include "cptp.h"
#include "cptpqueuerunner.h"
#include "ptp/cptppropgeneric.h"
#include "support/cameraptpfixture.h"
#include "support/ptpipresponder.h"
#include "transports/cptpiptransport.h"
#include "wft/cwft.h"
#include "wft/cwftdevice.h"
#include "support/tickuntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace qrtest;

namespace {


// The generic device with the standard still capture: InitiateCapture into the camera's
// memory; the new object arrives as an ObjectAdded event on the event channel.
class StillCapturePtp : public CPtp
{
public:
    int captureToRAM(const CCallback<int>& done, const RunnerPtr& runner) override
    {
        CQueueHelper helper(shared_from_this_nothrow(), runner);
        if (helper.error() != 0) {
            return helper.error();
        }
        const int rc = queueTransaction(helper.runner(), 0x100E, 2, 0, 0, 0, CCallback<TransactionPtr>(), nullptr);
        if (rc != 0) {
            return rc;
        }
        helper.runner()->addFinishedCallback(done);
        return ZQ_OK;
    }
    // The standard DeleteObject.
    int deleteFromFlash(const ObjectInfo& info, const RunnerPtr& runner) override
    {
        return queueTransaction(runner, 0x100B, 1, info.handle, 0, 0, CCallback<TransactionPtr>(), nullptr);
    }
};

class CameraPtpOverPtpIp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installStandIns(&cameraSettings);
        ASSERT_TRUE(responder.start());
        transport = std::make_shared<CPtpIpTransport>();
        ASSERT_TRUE(transport->init());
        transport->wft()->setSettings(&settings);
        wftDevice = transport->wft()->createFakeDevice(CString("127.0.0.1", -1), false);
        wftDevice->setPort(responder.port());
        wftDevice->setHandshakeTimeout(5000);
        ASSERT_EQ(wftDevice->start(), 0);
        ASSERT_TRUE(tickUntil([&] { return !transport->devices().empty(); }));
        device = transport->devices().front();
        ptp = std::make_shared<StillCapturePtp>();
        ptp->setDevice(device);
        ASSERT_TRUE(ptp->isNetworkTransport());

        // A new object on the camera is described, and the description starts its download.
        auto ip = std::dynamic_pointer_cast<CPtpIpTransportDevice>(device);
        ASSERT_NE(ip, nullptr);
        events = ip->m_signalEvent.connect(std::function<void(PtpIpEvent)>([this](PtpIpEvent e) {
            if (e.code == 0x4002 && e.numParams > 0) {
                ptp->getObjectInfo(e.params[0], nullptr, false);
            }
        }));

        camera = CCameraPtp::createCamera(ptp);
        ASSERT_NE(camera, nullptr);
        program = std::make_shared<ScriptedProgram>();
        node = std::make_shared<ScriptedNode>();
        node->stackPath = ::testing::TempDir();
        camera->setDeviceListInfo(node->handle(node));
        slots += camera->signalNewImageDownloaded().connect([this](ImageData& d) { images.push_back(d); });
        slots += camera->signalDownloadProgress().connect([this](int p) { progress.push_back(p); });
        slots += camera->signalSessionStarted().connect([this](std::shared_ptr<CCamera>) { ++sessionStarts; });
    }

    void TearDown() override
    {
        if (camera) {
            camera->setProgram(std::weak_ptr<CCameraProgram>());
        }
        camera.reset();
        if (ptp) {
            ptp->deinit();
        }
        if (wftDevice) {
            wftDevice->stop();
        }
        if (transport) {
            transport->onUpdateCore(1);
            transport->deinit();
        }
        responder.stop();
        removeStandIns();
    }

    void tick()
    {
        transport->onUpdateCore(10);
        if (ptp) {
            ptp->onUpdate(10);
        }
        if (camera) {
            camera->onUpdate(10);
        }
    }

    // Ticks until `done` holds; the limit only catches a camera or client that stands still.
    bool tickUntil(const std::function<bool()>& done, int seconds = 30)
    {
        return qrtest::tickWhilePeersProgress([this] { tick(); }, done, seconds);
    }

    void startSession()
    {
        ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
        ASSERT_EQ(camera->startSession(), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return sessionStarts > 0 && ptp->numQueues() == 0; }));
        ASSERT_TRUE(responder.sessionOpen());
    }

    void runProgram(int role)
    {
        program->role = role;
        camera->setProgram(program->handle(program));
    }

    std::vector<uint16_t> codesSent() const
    {
        std::vector<uint16_t> out;
        for (const auto& r : responder.requests()) {
            out.push_back(r.code);
        }
        return out;
    }

    std::map<std::string, ZQVariant> cameraSettings;
    CSettings settings { true };
    PtpIpResponder responder;
    std::shared_ptr<CPtpIpTransport> transport;
    std::shared_ptr<CWftDevice> wftDevice;
    std::shared_ptr<CPtpTransportDevice> device;
    std::shared_ptr<StillCapturePtp> ptp;
    std::shared_ptr<CCameraPtp> camera;
    std::shared_ptr<ScriptedProgram> program;
    std::shared_ptr<ScriptedNode> node;
    std::vector<ImageData> images;
    std::vector<int> progress;
    int sessionStarts = 0;
    CSlot events;
    CSlotHolder slots;
};

// The bytes handed on, whether they were kept in memory or written to a file.
std::vector<uint8_t> imageBytes(ImageData image)
{
    if (image.data.isInMemory() || image.data.isStreamed()) {
        const CByteArray got = image.data.data();
        const auto* p = static_cast<const uint8_t*>(got.getData());
        return std::vector<uint8_t>(p, p + got.getSize());
    }
    std::ifstream in(text(image.data.file().fileName()), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(CameraPtpOverPtpIp, OpeningChainStartsTheSessionAndNamesTheNode)
{
    startSession();
    EXPECT_EQ(sessionStarts, 1);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_TRUE(ptp->isSessionOpened());
    EXPECT_EQ(ptp->deviceInfo().model, CString("PTP-IP Test Camera", -1));
    EXPECT_FALSE(node->name.empty());
    EXPECT_EQ(node->name, text(camera->name()));
    const std::vector<uint16_t> sent = codesSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x1002), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x1001), sent.end());
}

TEST_F(CameraPtpOverPtpIp, PropertyIsReadWrittenAndReadBack)
{
    startSession();
    auto wb = std::make_shared<CPtpPropWB>(camera);
    camera->properties()->addProperty(wb);
    ASSERT_EQ(wb->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return wb->numItems() == 3 && ptp->numQueues() == 0; }));
    EXPECT_EQ(wb->currentItemId(), 2u);
    EXPECT_TRUE(wb->canWrite());

    runProgram(0);
    const size_t before = responder.requests().size();
    ASSERT_EQ(wb->setValue(6), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && ptp->numQueues() == 0; }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_EQ(responder.whiteBalance(), 6);
    EXPECT_EQ(wb->currentItemId(), 6u);
    // The write went out first, the read-back after it.
    const std::vector<PtpIpResponder::Request> sent = responder.requests();
    ASSERT_GE(sent.size(), before + 2);
    EXPECT_EQ(sent[before].code, 0x1016);
    EXPECT_EQ(sent[before].params, std::vector<uint32_t>{0x5005});
    EXPECT_EQ(sent.back().code, 0x1014);
}

TEST_F(CameraPtpOverPtpIp, ShotToRamEndsWithTheImageHandedOn)
{
    responder.setCaptureStorage(CCameraPtp::kRamStorageId);
    startSession();
    runProgram(0);
    ASSERT_EQ(camera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && !program->completions.empty() && ptp->numQueues() == 0; }));

    EXPECT_EQ(program->completions, std::vector<int>{0});
    ASSERT_EQ(images.size(), 1u);
    const std::vector<PtpIpResponder::Object> objects = responder.objects();
    ASSERT_EQ(objects.size(), 1u);
    const ImageData& image = images.front();
    EXPECT_EQ(image.ptpObjectInfo.handle, objects[0].handle);
    EXPECT_EQ(image.ptpObjectInfo.storageID, CCameraPtp::kRamStorageId);
    EXPECT_EQ(image.ptpObjectInfo.objectFormat, 0x3801);
    // Its folder known, the download went into it as it arrived.
    EXPECT_TRUE(image.data.isStreamed());
    EXPECT_TRUE(imageBytes(image) == objects[0].data);
    EXPECT_EQ(camera->numDownloadedImages(), 1);
    // Capture, then the description, then the download; nothing deleted from the camera.
    const std::vector<uint16_t> sent = codesSent();
    const auto at = [&](uint16_t code) { return std::find(sent.begin(), sent.end(), code) - sent.begin(); };
    EXPECT_LT(at(0x100E), at(0x1008));
    EXPECT_LT(at(0x1008), at(0x1009));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x100B), 0);
}

TEST_F(CameraPtpOverPtpIp, DownloadInPartsWithProgress)
{
    const std::vector<uint8_t> bytes = pattern(350 * 1024 + 17, 5);
    const uint32_t handle = responder.addObject("IMG_0002.JPG", bytes);
    startSession();

    std::vector<ObjectInfo> infos;
    CSlot described = ptp->signal_objectInfoReceived.connect(
        std::function<void(ObjectInfo, bool)>([&](ObjectInfo i, bool) { infos.push_back(i); }));
    ASSERT_EQ(ptp->getObjectInfo(handle, nullptr, true), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !infos.empty() && ptp->numQueues() == 0; }));
    EXPECT_EQ(infos[0].objectCompressedSize, bytes.size());
    EXPECT_TRUE(images.empty()); // a description only starts nothing

    const uint32_t part = 100 * 1024;
    EXPECT_EQ(camera->getObjectInParts(infos[0], part, nullptr, CCallback<const ObjectInfo&, const CByteArray&>()), 4);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && ptp->numQueues() == 0; }));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front().data.size(), uint64_t(bytes.size()));
    EXPECT_TRUE(imageBytes(images.front()) == bytes);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_GE(progress.size(), 4u);

    std::vector<uint32_t> lengths;
    for (const auto& r : responder.requests()) {
        if (r.code == 0x101B && r.params.size() == 3 && r.params[0] == handle) {
            lengths.push_back(r.params[2]);
        }
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{part, part, part, uint32_t(bytes.size() - 3 * part)}));
}

// ---------------------------------------------------------------------------------------
// Downloads that fail

namespace {

// A folder of its own under the test's temporary folder, removed with what it holds.
struct OwnFolder
{
    OwnFolder()
    {
        std::string name = ::testing::TempDir() + "/downloadsXXXXXX";
        if (::mkdtemp(name.data()))
            path = name;
    }
    ~OwnFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    std::string path;
};

// The sizes of the files in `folder`; every one must be hidden (a name the user sees would
// show a part of a picture).
std::vector<uint64_t> hiddenFileSizes(const std::string& folder)
{
    std::vector<uint64_t> sizes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        EXPECT_EQ(entry.path().filename().string()[0], '.') << entry.path();
        std::error_code gone;
        sizes.push_back(std::filesystem::file_size(entry.path(), gone));
    }
    return sizes;
}

// Downloads of objects on the card, in parts as over Wi-Fi, with a stand-in saver that
// stores every image it is handed.
class CameraPtpDownloadsOverPtpIp : public CameraPtpOverPtpIp
{
protected:
    void SetUp() override
    {
        CameraPtpOverPtpIp::SetUp();
        slots += camera->signalNewImageDownloaded().connect([](ImageData& d) { d.stored.invoke(0); });
        camera->setDownloadFlags(0); // download, then delete from the card
        ASSERT_FALSE(stackFolder.path.empty());
        node->stackPath = stackFolder.path;
    }

    // The camera describes the object, which starts its download.
    void announce(uint32_t handle) { ASSERT_EQ(ptp->getObjectInfo(handle, nullptr, false), ZQ_OK); }

    // At the whole-object limit over the network or above: read in three parts.
    static std::vector<uint8_t> threeParts(uint8_t seed)
    {
        return pattern(CCameraPtp::kNetworkWholeFileLimit + 1000 + seed, seed);
    }

    // The node's stack folder, where the downloads are written.
    OwnFolder stackFolder;
};

} // namespace

// With its folder known, a download in parts goes into a hidden file there as each part
// arrives: the file holds the parts taken so far before the last one is in (each part is
// written while the next is asked for, so after a part the file holds at least the parts
// before it), and the image handed on is that file, byte for byte. Once its last copy goes,
// so does the file.
TEST_F(CameraPtpDownloadsOverPtpIp, DownloadIsWrittenIntoItsFolderAsItsPartsArrive)
{
    const std::vector<uint8_t> a = threeParts(5);
    const uint32_t handleA = responder.addObject("IMG_0005.JPG", a);
    // What the folder held each time progress was told: after each part, then as the
    // download is handed on.
    std::vector<uint64_t> onDisk;
    slots += camera->signalDownloadProgress().connect([&](int) {
        const std::vector<uint64_t> sizes = hiddenFileSizes(stackFolder.path);
        EXPECT_LE(sizes.size(), 1u);
        onDisk.push_back(sizes.empty() ? 0 : sizes[0]);
    });
    startSession();
    runProgram(0);
    announce(handleA);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && !responder.deleted().empty() && ptp->numQueues() == 0; }));

    const uint64_t part = CCameraPtp::kNetworkPartLength;
    ASSERT_GE(onDisk.size(), 3u);
    for (uint64_t k = 1; k <= 3; ++k) {
        EXPECT_GE(onDisk[k - 1], (k - 1) * part) << "after part " << k;
        EXPECT_LE(onDisk[k - 1], std::min<uint64_t>(k * part, a.size())) << "after part " << k;
    }
    EXPECT_EQ(onDisk.back(), a.size());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].data.isStreamed());
    EXPECT_EQ(std::filesystem::path(text(images[0].data.fileName())).parent_path(), std::filesystem::path(stackFolder.path));
    EXPECT_TRUE(imageBytes(images[0]) == a);
    EXPECT_EQ(responder.deleted(), std::vector<uint32_t>{handleA});

    images.clear();
    camera->clearDownloadedImages();
    EXPECT_TRUE(hiddenFileSizes(stackFolder.path).empty());
}

TEST_F(CameraPtpDownloadsOverPtpIp, APartRefusedEndsItsObjectOnlyAndKeepsItsCardCopy)
{
    const std::vector<uint8_t> a = threeParts(1), b = threeParts(2);
    const uint32_t handleA = responder.addObject("IMG_0001.JPG", a);
    const uint32_t handleB = responder.addObject("IMG_0002.JPG", b);
    // The camera is busy whenever the second part of A is asked for.
    responder.setFault(PtpIpResponder::Fault::Busy, 0x101B);
    responder.setFaultParams({handleA, CCameraPtp::kNetworkPartLength});
    startSession();
    runProgram(0);
    announce(handleA);
    announce(handleB);
    ASSERT_TRUE(tickUntil([&] {
        return !images.empty() && !program->downloadFailures.empty() && !responder.deleted().empty()
               && ptp->numQueues() == 0;
    }));

    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].ptpObjectInfo.handle, handleB);
    EXPECT_TRUE(imageBytes(images[0]) == b);
    // The camera downloaded by itself: the program hears of the failure, and no request of
    // its own is completed by it.
    EXPECT_EQ(program->downloadFailures, std::vector<int>{ZQ_ERR_FAILED});
    EXPECT_TRUE(program->completions.empty());
    // Only what was stored left the card.
    EXPECT_EQ(responder.deleted(), std::vector<uint32_t>{handleB});
    EXPECT_EQ(camera->pendingCardDeletions(), 0u);
    EXPECT_EQ(camera->downloadsInProgress(), 0u);
}

TEST_F(CameraPtpDownloadsOverPtpIp, APartAnsweredShortIsNeverHandedOnAsAnImage)
{
    const std::vector<uint8_t> a = threeParts(3);
    const uint32_t handleA = responder.addObject("IMG_0003.JPG", a);
    responder.setFault(PtpIpResponder::Fault::ShortData, 0x101B);
    responder.setFaultParams({handleA, CCameraPtp::kNetworkPartLength});
    startSession();
    runProgram(0);
    announce(handleA);
    ASSERT_TRUE(tickUntil([&] { return !program->downloadFailures.empty() && ptp->numQueues() == 0; }));

    EXPECT_TRUE(images.empty());
    EXPECT_EQ(program->downloadFailures, std::vector<int>{ZQ_ERR_PRECONDITION});
    EXPECT_TRUE(program->completions.empty());
    EXPECT_TRUE(responder.deleted().empty());
    // The short part was asked for again before the download gave up.
    size_t asked = 0;
    for (const auto& r : responder.requests()) {
        asked += r.code == 0x101B && r.params.size() == 3 && r.params[1] == CCameraPtp::kNetworkPartLength ? 1 : 0;
    }
    EXPECT_EQ(asked, size_t(CPtpQueueRunner::kMaxFailures));
    // The part written before the failure goes with its download.
    EXPECT_TRUE(hiddenFileSizes(stackFolder.path).empty());
}

TEST_F(CameraPtpDownloadsOverPtpIp, ALinkDroppedMidDownloadReachesTheProgramAndClosesTheSession)
{
    const std::vector<uint8_t> a = pattern(300 * 1024, 4);
    const uint32_t handleA = responder.addObject("IMG_0004.JPG", a);
    responder.setFault(PtpIpResponder::Fault::DropInData, 0x1009);
    startSession();
    runProgram(0);
    std::vector<uint16_t> notAnswering;
    CSlot watchdog = ptp->signal_cameraNotAnswering.connect(
        std::function<void(uint16_t)>([&](uint16_t op) { notAnswering.push_back(op); }));
    announce(handleA);
    ASSERT_TRUE(tickUntil([&] { return !program->downloadFailures.empty() && transport->devices().empty(); }));

    // The end of the link, not a time limit, ends the download and the session. The camera
    // downloaded by itself: the program hears that the image will not come.
    ASSERT_EQ(program->downloadFailures.size(), 1u);
    EXPECT_NE(program->downloadFailures[0], ZQ_OK);
    EXPECT_NE(program->downloadFailures[0], ZQ_ERR_TIMEOUT);
    EXPECT_TRUE(program->completions.empty());
    EXPECT_TRUE(notAnswering.empty());
    EXPECT_FALSE(camera->isSessionStarted());
    EXPECT_FALSE(ptp->isSessionOpened());
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(responder.deleted().empty());
    EXPECT_EQ(camera->downloadsInProgress(), 0u);
}

// The camera drops its session while the program holds it open: the next request is
// answered "Session Not Open", the session is opened once more and the request (a property
// read) is sent again, and the camera stays connected; a capture refused so is not taken a
// second time, it fails, and the session stays open for the next one.
TEST_F(CameraPtpOverPtpIp, DroppedSessionIsOpenedAgainOnce)
{
    startSession();
    auto wb = std::make_shared<CPtpPropWB>(camera);
    camera->properties()->addProperty(wb);

    responder.dropSession();
    size_t before = responder.requests().size();
    ASSERT_EQ(wb->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return wb->numItems() == 3 && ptp->numQueues() == 0; }));
    std::vector<uint16_t> sent;
    for (const auto& r : responder.requestsSince(before)) {
        sent.push_back(r.code);
    }
    EXPECT_EQ(sent, (std::vector<uint16_t>{0x1014, 0x1002, 0x1014}));
    EXPECT_TRUE(responder.sessionOpen());
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_FALSE(ptp->sessionLost());
    EXPECT_EQ(transport->devices().size(), 1u);

    responder.setCaptureStorage(CCameraPtp::kRamStorageId);
    runProgram(0);
    responder.dropSession();
    before = responder.requests().size();
    ASSERT_EQ(camera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty() && ptp->numQueues() == 0; }));
    EXPECT_NE(program->completions.front(), 0) << "the refused capture was reported done";
    sent.clear();
    for (const auto& r : responder.requestsSince(before)) {
        sent.push_back(r.code);
    }
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x100E), 1) << "the capture was taken again";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x1002), 1);
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(responder.sessionOpen());
    EXPECT_TRUE(camera->isSessionStarted());

    // The next shot goes out in the session opened again.
    program->completions.clear();
    ASSERT_EQ(camera->shoot(false), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !images.empty() && !program->completions.empty() && ptp->numQueues() == 0; }));
    EXPECT_EQ(program->completions, std::vector<int>{0});
}

// A camera that dropped its session and will not open it again is let go: the request
// fails, the session ends as lost, and the connection closes, so that the transport drops
// the camera (and the device list with it) instead of keeping a link on which every
// request is refused.
TEST_F(CameraPtpOverPtpIp, CameraThatWillNotOpenItsSessionAgainIsLetGo)
{
    startSession();
    auto wb = std::make_shared<CPtpPropWB>(camera);
    camera->properties()->addProperty(wb);
    responder.dropSession();
    responder.setFault(PtpIpResponder::Fault::Busy, 0x1002);
    const size_t before = responder.requests().size();
    ASSERT_EQ(wb->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return transport->devices().empty() && responder.connectionsOpen() == 0; }))
        << "the camera without a session is still held";
    EXPECT_FALSE(camera->isSessionStarted());
    EXPECT_FALSE(ptp->isSessionOpened());
    EXPECT_TRUE(ptp->sessionLost());
    EXPECT_EQ(wb->numItems(), 0);
    std::vector<uint16_t> sent;
    for (const auto& r : responder.requestsSince(before)) {
        sent.push_back(r.code);
    }
    EXPECT_EQ(sent, (std::vector<uint16_t>{0x1014, 0x1002})) << "opened once, nothing asked after";
}

// A camera that takes the connection but does not open its session (it never answers
// OpenSession, or refuses it): the opening ends with the camera's report of the failure, and
// nothing of the session's follow-up (the storage list) is asked of the camera, which would
// refuse each request ("Session Not Open") and have it asked again and again. The connection
// ends with the opening, so that no OpenSession still unanswered on it meets a later one.
class CameraPtpSessionNotOpened : public CameraPtpOverPtpIp,
                                  public ::testing::WithParamInterface<PtpIpResponder::Fault>
{
};

TEST_P(CameraPtpSessionNotOpened, OpeningEndsWithTheFailureAndAsksNothingMore)
{
    responder.setFault(GetParam(), 0x1002);
    // A short limit for the silent camera: the opening's time-out is what ends it there.
    PtpTimeLimits limits;
    limits.transactionMs = 500;
    limits.wifiFactor = 1;
    ptp->setTimeLimits(limits);
    std::vector<int> failures;
    slots += camera->signalSessionStartFailed().connect([&](int err) { failures.push_back(err); });

    ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
    ASSERT_EQ(camera->startSession(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !failures.empty() && ptp->numQueues() == 0; }))
        << "the failed opening was never reported";
    // A while longer (many times the pace at which a refused request was asked again).
    for (int i = 0; i < 300; ++i) {
        tick();
    }
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front(), 0);
    EXPECT_EQ(sessionStarts, 0);
    EXPECT_FALSE(camera->isSessionStarted());
    EXPECT_EQ(ptp->numQueues(), 0);
    for (const PtpIpResponder::Request& r : responder.requests()) {
        EXPECT_EQ(r.code, 0x1002) << "asked " << std::hex << r.code << " without a session";
    }
    EXPECT_FALSE(wftDevice->started()) << "the connection stayed open after the failed opening";
    EXPECT_TRUE(tickUntil([&] { return transport->devices().empty() && responder.connectionsOpen() == 0; }))
        << "the camera still holds " << responder.connectionsOpen() << " connections";
}

INSTANTIATE_TEST_SUITE_P(SilentOrRefusing, CameraPtpSessionNotOpened,
                         ::testing::Values(PtpIpResponder::Fault::Silence, PtpIpResponder::Fault::Busy),
                         [](const ::testing::TestParamInfo<PtpIpResponder::Fault>& info) {
                             return std::string(info.param == PtpIpResponder::Fault::Silence ? "Silent" : "Busy");
                         });
