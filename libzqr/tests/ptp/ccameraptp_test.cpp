// The PTP camera on the scripted camera: the opening chain, identity, completions, objects
// and downloads (whole, in parts, with progress), the card copy that is deleted only after
// a whole download, and the memory-card answers.
#include "ptp/ccameraptp.h"

#include "cptpcameralist.h"
#include "cptpqueuerunner.h"
#include "cptpsdk.h"
#include "ptp/cptppropgeneric.h"
#include "support/cameraptpfixture.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

using namespace qrtest;

namespace {

// A camera that counts how often its model objects are built.
class CountingCamera : public CCameraPtp
{
public:
    void createModelSpecificObjects() override { ++built; }
    int built = 0;
};

class GenericCamera : public CameraPtpFixtureT<CPtp>
{
protected:
    const char* deviceName() const override { return "Scripted EOS"; }
    std::shared_ptr<CCameraPtp> makeCamera() override
    {
        counting = std::make_shared<CountingCamera>();
        counting->init();
        counting->setPtp(ptp);
        return counting;
    }
    std::shared_ptr<CountingCamera> counting;
};

class NikonCamera : public CameraPtpFixtureT<TestNikon>
{
protected:
    const char* deviceName() const override { return "Scripted Nikon"; }

    void SetUp() override
    {
        CameraPtpFixtureT<TestNikon>::SetUp();
        for (uint16_t op : {0x1016, 0x90C0, 0x90C1, 0x90C3, 0x90C8, 0x100B, 0x9207, 0x920C}) {
            transport->setDefaultAnswer(uint16_t(op), Answer());
        }
        transport->setDefaultAnswer(0x90C7, answer({0, 0}));
        ptp->markSessionOpen(true);
        camera->setDownloadFlags(0);
    }

    // A JPEG of `size` bytes on the card, described the way the camera describes it.
    static ObjectInfo onCard(uint32_t handle, uint32_t size, uint16_t format = 0x3801)
    {
        ObjectInfo info(pdtNikon, handle);
        info.storageID = 0x00010001;
        info.objectFormat = format;
        info.objectCompressedSize = size;
        info.filename = CString("DSC_0001.JPG");
        return info;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// Session and identity

TEST_F(GenericCamera, OpeningChainReadsDeviceInfoNamesTheNodeAndStartsOnce)
{
    transport->setDefaultAnswer(0x1001, answer(deviceInfoBytes("Canon Inc.", "Canon EOS 5D Mark IV")));
    transport->setDefaultAnswer(0x1004, answer(PtpBytes().u32(1).u32(0x00010001).bytes()));
    ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
    EXPECT_EQ(counting->built, 0);
    ASSERT_EQ(camera->startSession(), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return sessionStarts > 0 && idle(); }));
    settle();

    EXPECT_EQ(sessionStarts, 1);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_EQ(counting->built, 1);
    EXPECT_EQ(transport->requestCount(0x1001), 1u);
    EXPECT_EQ(transport->requestCount(0x1004), 1u);
    EXPECT_FALSE(node->name.empty());
    EXPECT_EQ(node->name, text(camera->name()));
    EXPECT_EQ(camera->cameraType(), CCamera::ctPtp);
    EXPECT_FALSE(camera->isNikon());
    EXPECT_FALSE(camera->isWireless());

    // Asking again while the device session is open announces it at once, sending nothing.
    const size_t sent = transport->requests().size();
    EXPECT_EQ(camera->startSession(), ZQ_OK);
    EXPECT_EQ(sessionStarts, 2);
    EXPECT_EQ(transport->requests().size(), sent);
}

TEST_F(GenericCamera, SessionFailuresAndClosing)
{
    PtpLogCapture log;
    camera->sessionOpened(-7);
    EXPECT_TRUE(log.contains({"CCameraPtp::sessionOpened ERROR (err = ", "-7"}));
    EXPECT_EQ(ptp->numQueues(), 0);

    // A vendor opening that failed still starts the session.
    camera->finishedOpenSession(-3);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_EQ(sessionStarts, 1);
    EXPECT_TRUE(log.contains({"CCameraPtp::finishedOpenSession Error occurred:", "-3"}));
    // The same opening reported twice (signal and queue completion) starts it once.
    camera->finishedOpenSession(0);
    EXPECT_EQ(sessionStarts, 1);

    camera->sessionClosed(5);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_TRUE(log.contains({"CCameraPtp::sessionClosed ERROR (err = ", "5"}));
    camera->sessionClosed(0);
    EXPECT_FALSE(camera->isSessionStarted());
    // Without an open device session there is nothing to close.
    EXPECT_EQ(camera->stopSession(), ZQ_OK);
}

TEST(CameraPtpWithoutDevice, AnswersOfAMirrorOrAnUnboundCamera)
{
    auto camera = std::make_shared<CCameraPtp>();
    camera->init();
    EXPECT_EQ(camera->startSession(), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(camera->stopSession(), ZQ_ERR_PRECONDITION);
    EXPECT_EQ(int(camera->model()), 72);
    EXPECT_EQ(text(camera->name()), "Ptp camera");
    EXPECT_EQ(camera->shoot(false), -1);
    EXPECT_EQ(camera->startVideoRecording(), -1);
    EXPECT_EQ(camera->stopVideoRecording(), -1);
    EXPECT_EQ(camera->terminateShooting(), ZQ_ERR_STATE);
    EXPECT_EQ(camera->startBulbCapture(), ZQ_ERR_STATE);
    EXPECT_EQ(camera->deleteImage(ObjectInfo(pdtGeneric, 1)), ZQ_ERR_STATE);
    EXPECT_EQ(camera->getFlashCardImageIDs(), ZQ_ERR_STATE);
    EXPECT_EQ(camera->getImageInfo(1, true), ZQ_ERR_STATE);
    EXPECT_EQ(camera->getThumb(1), ZQ_ERR_STATE);
    EXPECT_FALSE(camera->savingToFlashRequested());
    EXPECT_FALSE(camera->canSaveToFlash());
    EXPECT_FALSE(camera->memoryCardPresent());
    EXPECT_FALSE(camera->bulbCaptureAvailable());
    EXPECT_FALSE(camera->videoRecAvailable());
    EXPECT_FALSE(camera->isVideoRecInProgress());
    EXPECT_TRUE(camera->hasAutofocus());
    EXPECT_EQ(camera->numImages(), 0);
    EXPECT_FALSE(camera->downloadImgFromCamera(ObjectInfo(pdtGeneric, 3), nullptr));
    // Nobody listens and no program runs: a completion goes nowhere.
    camera->queueFinished(0);
}

TEST_F(GenericCamera, UnregisteredPropertyCodesAreIgnoredAndRegisteredOnesRead)
{
    auto aperture = std::make_shared<CPtpPropAperture>(camera);
    camera->properties()->addProperty(aperture);
    DevicePropDesc d;
    d.propCode = 0x5007;
    d.currentValue = ZQVariant(560u);
    d.formFlag = DevicePropDesc::ffEnumeration;
    d.enumeration = {ZQVariant(560u), ZQVariant(800u)};
    ptp->setProperty(0x5007, d);
    camera->propertyUnpacked(0x5008);
    EXPECT_EQ(aperture->numItems(), 0);
    camera->propertyUnpacked(0x5007);
    EXPECT_EQ(aperture->numItems(), 2);
    EXPECT_EQ(text(aperture->currentItemName()), "5.6");
}

TEST(CameraPtpFactory, VendorFactoryIsUsedForItsDeviceTypeAndTheGenericCameraOtherwise)
{
    auto transport = std::make_shared<CPtpTestTransport>();
    auto device = transport->addTestDevice("Scripted camera");
    auto generic = CPtp::createPtp(pdtGeneric, device);
    auto nikon = std::make_shared<TestNikon>();
    nikon->setDevice(device);
    int made = 0;
    CCameraPtp::registerCameraFactory(pdtNikon, [&made] {
        ++made;
        return std::make_shared<CountingCamera>();
    });
    auto a = CCameraPtp::createCamera(generic);
    auto b = CCameraPtp::createCamera(nikon);
    CCameraPtp::registerCameraFactory(pdtNikon, CCameraPtp::CameraFactory());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(made, 1);
    EXPECT_NE(std::dynamic_pointer_cast<CountingCamera>(b), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<CountingCamera>(a), nullptr);
    EXPECT_TRUE(b->isNikon());
    EXPECT_FALSE(a->isNikon() || a->isCanon());
    EXPECT_EQ(a->ptp(), generic);
    EXPECT_NE(a->properties(), nullptr);
    EXPECT_EQ(CCameraPtp::createCamera(nullptr), nullptr);
    generic->deinit();
    nikon->deinit();
    transport->deinit();
}

TEST_F(NikonCamera, NikonSessionStartsOnlyAfterItsRegisteredPropertiesWereRead)
{
    transport->setProp(0x5007, 800, true, {560, 800});
    Answer refused;
    refused.retCode = 0x2002;
    transport->setPropAnswer(0xD054, refused);
    auto aperture = std::make_shared<CPtpPropAperture>(camera);
    camera->properties()->addProperty(aperture);
    auto iso = std::make_shared<CPtpPropIso>(camera);
    camera->properties()->addProperty(iso);

    camera->finishedOpenSession(0);
    EXPECT_TRUE(camera->isSessionStarted());
    EXPECT_EQ(sessionStarts, 0);
    // The automatic-ISO read fails; the session is announced all the same.
    ASSERT_TRUE(tickUntil([&] { return sessionStarts > 0; }));
    EXPECT_EQ(sessionStarts, 1);
    const std::vector<uint16_t> read = transport->propsRead();
    ASSERT_GE(read.size(), 3u);
    EXPECT_EQ(std::vector<uint16_t>(read.begin(), read.begin() + 3), (std::vector<uint16_t>{0x5007, 0x500F, 0xD054}));
    EXPECT_EQ(text(aperture->currentItemName()), "8");
}

// ---------------------------------------------------------------------------------------
// Objects and downloads

TEST_F(NikonCamera, WholeDownloadFromRamIsHandedOnWithTheCamerasObjectInfo)
{
    const std::vector<uint8_t> bytes = pattern(3000);
    transport->queueAnswer(0x1009, answer(bytes));
    ObjectInfo info(pdtNikon, 0x11);
    info.storageID = CCameraPtp::kRamStorageId;
    info.objectFormat = 0x3801;
    info.objectCompressedSize = uint32_t(bytes.size());
    info.filename = CString("DSC_0001.JPG");
    ptp->signal_objectInfoReceived.invoke(info, false);
    ASSERT_TRUE(tickUntil([&] { return !images.empty(); }));

    const ImageData& image = images.front();
    // The node names its stack folder: the download went into it as it arrived.
    ASSERT_TRUE(image.data.isStreamed());
    const CByteArray got = image.data.data();
    ASSERT_EQ(got.getSize(), bytes.size());
    EXPECT_EQ(0, memcmp(got.getData(), bytes.data(), bytes.size()));
    EXPECT_EQ(image.ptpObjectInfo.handle, 0x11u);
    EXPECT_EQ(node->stores, 1);
    EXPECT_EQ(progress.back(), 100);

    ASSERT_EQ(camera->numImages(), 1);
    CCamera::IMAGE entry;
    ASSERT_TRUE(camera->downloadedImageByOrd(0, entry));
    // The list entry keeps the description the camera sent, not an empty one.
    EXPECT_EQ(entry.data.ptpObjectInfo.handle, 0x11u);
    EXPECT_EQ(text(entry.data.ptpObjectInfo.filename), "DSC_0001.JPG");
    EXPECT_EQ(text(entry.extension), "jpg");
    EXPECT_FALSE(entry.isRAW);

    // Taking the images hides them until the list is cleared.
    runProgram(0);
    EXPECT_EQ(camera->downloadImage(0), ZQ_OK);
    EXPECT_EQ(program->completions, std::vector<int>{0});
    EXPECT_EQ(camera->numImages(), 0);
    camera->clearDownloadedImages();
    EXPECT_EQ(camera->numImages(), 0);
}

TEST_F(NikonCamera, CardCopyIsDeletedOnlyAfterAWholeDownload)
{
    std::vector<uint32_t> deleted;
    auto deletions = [&] { return transport->requestCount(0x100B); };

    // A whole download: the card copy goes, and the card's free space is read again.
    transport->queueAnswer(0x1009, answer(pattern(2000)));
    camera->receivedObjectInfo(onCard(0x21, 2000), false);
    EXPECT_EQ(deletions(), 0u);
    EXPECT_EQ(camera->pendingCardDeletions(), 1u);
    ASSERT_TRUE(tickUntil([&] { return deletions() == 1 && idle(); }));
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(ptp->storageInfoRequests, std::vector<uint32_t>{0x00010001});
    const auto& del = transport->requests().back();
    EXPECT_EQ(del.code, 0x100B);
    EXPECT_EQ(del.params, std::vector<uint32_t>{0x21});

    // A short answer is no image: nothing is handed on and the card copy stays.
    transport->queueAnswer(0x1009, answer(pattern(500)));
    camera->receivedObjectInfo(onCard(0x22, 2000), false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(deletions(), 1u);

    // A whole download is not enough: the card copy waits for the file to be stored, and
    // stays when it could not be.
    storeAnswer = -9;
    {
        PtpLogCapture log;
        transport->queueAnswer(0x1009, answer(pattern(2000)));
        camera->receivedObjectInfo(onCard(0x24, 2000), false);
        ASSERT_TRUE(settle());
        EXPECT_EQ(images.size(), 2u);
        EXPECT_EQ(deletions(), 1u);
        EXPECT_TRUE(log.contains({"the file was not stored, the copy on the card is kept"}));
    }
    storeAnswer = 0;

    // A download whose folder cannot take its file is still handed on, held in memory with
    // the reason, so that the saver keeps the picture; its answer (not stored) keeps the
    // card copy.
    node->stackPath = "/dev/null/stack"; // below a file: no folder can be made there
    runProgram(0);
    PtpLogCapture log;
    transport->queueAnswer(0x1009, answer(pattern(2000)));
    camera->receivedObjectInfo(onCard(0x23, 2000, 0x300D), false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(images.size(), 3u);
    EXPECT_TRUE(images.back().data.isInMemory());
    EXPECT_EQ(images.back().data.streamFailure(), ENOTDIR);
    const CByteArray held = images.back().data.data();
    EXPECT_TRUE(held.contentsMatchesData(pattern(2000).data(), 2000));
    EXPECT_EQ(deletions(), 1u);
    // The short download of 0x22 ended as failed, keeping its card copy: nothing waits.
    EXPECT_EQ(camera->pendingCardDeletions(), 0u);
    EXPECT_TRUE(program->downloadFailures.empty());
    EXPECT_TRUE(program->completions.empty());
    EXPECT_TRUE(log.contains({"the file was not stored, the copy on the card is kept"}));
}

TEST_F(NikonCamera, DownloadModesPerKindOfFile)
{
    camera->setDownloadFlags(CCamera::DownloadModesFromPreferences);
    PtpLogCapture log;
    std::vector<unsigned> infos;
    slots += camera->signal_objectInfoReceived().connect([&](const ObjectInfo& i) { infos.push_back(i.handle); });

    // Only the information was asked for.
    camera->receivedObjectInfo(onCard(0x31, 100), true);
    EXPECT_EQ(infos, std::vector<unsigned>{0x31});
    EXPECT_EQ(ptp->numQueues(), 0);

    // A movie without its key stays in the camera, counted and announced.
    int completes = 0;
    slots += camera->signalDownloadComplete().connect([&] { ++completes; });
    camera->receivedObjectInfo(onCard(0x32, 100, 0x300D), false);
    EXPECT_EQ(ptp->numQueues(), 0);
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(camera->numDownloadedImages(), 1);
    EXPECT_TRUE(log.contains({"CC_Video_Saved_To_Cam"}));

    // A JPEG without its key is downloaded and deleted (mode 0); with mode 1 it stays.
    transport->queueAnswer(0x1009, answer(pattern(100)));
    camera->receivedObjectInfo(onCard(0x33, 100), false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x100B), 1u);
    settings["Preferences/ImageSaving/JpegImagesDestiantion"] = ZQVariant(1);
    transport->queueAnswer(0x1009, answer(pattern(100)));
    camera->receivedObjectInfo(onCard(0x34, 100), false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(transport->requestCount(0x100B), 1u);
    EXPECT_EQ(images.size(), 2u);

    // An unknown mode leaves the object alone.
    settings["Preferences/ImageSaving/RawImagesDestiantion"] = ZQVariant(7);
    camera->receivedObjectInfo(onCard(0x35, 100, 0x3000), false);
    EXPECT_EQ(ptp->numQueues(), 0);
    EXPECT_TRUE(log.contains({"Unknown download mode"}));
}

TEST_F(NikonCamera, ExtensionsAndRawFlagsOfObjectFormats)
{
    const struct
    {
        uint16_t format;
        const char* extension;
        bool raw;
    } cases[] = {
        {0x3000, "nef", true}, {0x3800, "nef", true}, {0xB103, "cr2", true}, {0x3801, "jpg", false},
        {0x3808, "jpg", false}, {0x380D, "tiff", false}, {0x300A, "avi", false}, {0x300D, "mov", false},
        {0xB104, "mov", false}, {0xB105, "mov", false}, {0x1234, "dat", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(camera->extensionForFormat(c.format)), c.extension) << std::hex << c.format;
        EXPECT_EQ(CCameraPtp::isRawFormat(c.format), c.raw) << std::hex << c.format;
    }
    // The undefined format is a raw file of the generic camera.
    auto generic = std::make_shared<CCameraPtp>();
    EXPECT_EQ(text(generic->extensionForFormat(0x3000)), "raw");
}

TEST_F(NikonCamera, PartsArriveWithProgressAndCompleteOnTheShortOrTheLastPart)
{
    struct Case
    {
        uint32_t size;
        uint32_t part;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {4000, 1000, {25, 50, 75, 100, 100}}, // an exact multiple: the sink reaches the size
        {3500, 1000, {25, 50, 75, 100, 100}}, // the last part is short
    };
    uint32_t handle = 0x40;
    for (const Case& c : cases) {
        progress.clear();
        images.clear();
        const std::vector<uint8_t> bytes = pattern(c.size, uint8_t(handle));
        for (uint32_t offset = 0; offset < c.size; offset += c.part) {
            const uint32_t n = std::min(c.part, c.size - offset);
            transport->queueAnswer(0x101B, answer(std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + n)));
        }
        ObjectInfo info = onCard(++handle, c.size);
        EXPECT_EQ(camera->getObjectInParts(info, c.part, nullptr, CCallback<const ObjectInfo&, const CByteArray&>()),
                  int((c.size + c.part - 1) / c.part));
        ASSERT_TRUE(settle());
        ASSERT_EQ(images.size(), 1u) << c.size;
        EXPECT_EQ(progress, c.progress) << c.size;
        const CByteArray got = images.front().data.isInMemory() ? images.front().data.data() : CByteArray();
        if (images.front().data.isInMemory()) {
            ASSERT_EQ(got.getSize(), bytes.size());
            EXPECT_EQ(0, memcmp(got.getData(), bytes.data(), bytes.size()));
        } else {
            EXPECT_EQ(images.front().data.size(), bytes.size());
        }
    }
    // The requested lengths: whole parts and the rest.
    std::vector<uint32_t> lengths;
    for (const auto& r : transport->requests()) {
        if (r.code == 0x101B && r.params[0] == handle) {
            lengths.push_back(r.params[2]);
        }
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{1000, 1000, 1000, 500}));

    // An object of size 0 queues nothing.
    EXPECT_EQ(camera->getObjectInParts(onCard(0x50, 0), 1000, nullptr, CCallback<const ObjectInfo&, const CByteArray&>()),
              0);
    EXPECT_EQ(ptp->numQueues(), 0);
}

TEST_F(NikonCamera, PartsForACallerGoToItsCallbackOnlyWhenWhole)
{
    std::vector<size_t> delivered;
    CCallback<const ObjectInfo&, const CByteArray&> callback(
        std::function<void(const ObjectInfo&, const CByteArray&)>([&](const ObjectInfo& i, const CByteArray& b) {
            EXPECT_EQ(i.handle, 0x60u);
            delivered.push_back(b.getSize());
        }));
    transport->queueAnswer(0x101B, answer(pattern(1000)));
    transport->queueAnswer(0x101B, answer(pattern(300))); // shorter than asked for
    transport->queueAnswer(0x101B, answer(pattern(500)));
    PtpLogCapture log;
    EXPECT_EQ(camera->getObjectInParts(onCard(0x60, 2500), 1000, nullptr, callback), 3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(delivered, (std::vector<size_t>{1000, 500}));
    EXPECT_TRUE(log.contains({"partSize == data.getSize()"}));
    EXPECT_TRUE(images.empty());
}

namespace {
// The bytes a download handed on, from memory or from its file.
std::vector<uint8_t> downloadedBytes(ImageData image)
{
    if (!image.data.isInMemory() && !image.data.isStreamed()) {
        std::ifstream in(text(image.data.file().fileName()), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const CByteArray got = image.data.data();
    const auto* p = static_cast<const uint8_t*>(got.getData());
    return std::vector<uint8_t>(p, p + got.getSize());
}
} // namespace

TEST_F(NikonCamera, APartThatFailsEndsOnlyItsOwnDownloadAtEveryPart)
{
    // Object A of four parts fails at part k: the camera answers Busy until the runner gives
    // up. Object B comes next. B must arrive whole and alone, A must reach the program as a
    // failure, once, and nothing of A may be handed on.
    const uint32_t part = 1000;
    const std::vector<uint8_t> a = pattern(4 * part, 1);
    const std::vector<uint8_t> b = pattern(4 * part - 300, 2);
    Answer busy;
    busy.retCode = 0x2019;
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "A fails at part " << k);
        images.clear();
        program->completions.clear();
        program->downloadFailures.clear();
        runProgram(0);
        for (uint32_t i = 0; i < k; ++i) {
            transport->queueAnswer(0x101B, answer(std::vector<uint8_t>(a.begin() + i * part, a.begin() + (i + 1) * part)));
        }
        for (int i = 0; i < CPtpQueueRunner::kMaxFailures; ++i) {
            transport->queueAnswer(0x101B, busy);
        }
        for (uint32_t at = 0; at < b.size(); at += part) {
            const uint32_t n = std::min<uint32_t>(part, uint32_t(b.size()) - at);
            transport->queueAnswer(0x101B, answer(std::vector<uint8_t>(b.begin() + at, b.begin() + at + n)));
        }
        const uint32_t handleA = 0x100 + 2 * k, handleB = handleA + 1;
        ASSERT_EQ(camera->getObjectInParts(onCard(handleA, uint32_t(a.size())), part, nullptr, {}), 4);
        ASSERT_EQ(camera->getObjectInParts(onCard(handleB, uint32_t(b.size())), part, nullptr, {}), 4);
        ASSERT_TRUE(settle());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].ptpObjectInfo.handle, handleB);
        EXPECT_TRUE(downloadedBytes(images[0]) == b);
        EXPECT_EQ(program->downloadFailures, std::vector<int>{ZQ_ERR_FAILED});
        EXPECT_TRUE(program->completions.empty());
        EXPECT_EQ(camera->downloadsInProgress(), 0u);
    }
}

TEST_F(NikonCamera, APartAnsweredShortIsAskedForAgainAndNeverStored)
{
    const uint32_t part = 1000;
    const std::vector<uint8_t> bytes = pattern(3 * part, 3);
    auto piece = [&](uint32_t i, uint32_t cut = 0) {
        return answer(std::vector<uint8_t>(bytes.begin() + i * part, bytes.begin() + (i + 1) * part - cut));
    };
    runProgram(0);

    // Cut short once: the part is asked for again and the object arrives whole.
    transport->queueAnswer(0x101B, piece(0));
    transport->queueAnswer(0x101B, piece(1, 10));
    transport->queueAnswer(0x101B, piece(1));
    transport->queueAnswer(0x101B, piece(2));
    ASSERT_EQ(camera->getObjectInParts(onCard(0x110, uint32_t(bytes.size())), part, nullptr, {}), 3);
    ASSERT_TRUE(settle());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(downloadedBytes(images[0]) == bytes);
    EXPECT_EQ(transport->requestCount(0x101B), 4u);
    EXPECT_TRUE(program->completions.empty());

    // Cut short every time: the download fails, nothing truncated is handed on.
    images.clear();
    transport->queueAnswer(0x101B, piece(0));
    for (int i = 0; i < CPtpQueueRunner::kMaxFailures; ++i) {
        transport->queueAnswer(0x101B, piece(1, 1));
    }
    transport->queueAnswer(0x101B, piece(2));
    ASSERT_EQ(camera->getObjectInParts(onCard(0x111, uint32_t(bytes.size())), part, nullptr, {}), 3);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(images.empty());
    EXPECT_EQ(program->downloadFailures, std::vector<int>{ZQ_ERR_PRECONDITION});
    EXPECT_TRUE(program->completions.empty());
    EXPECT_EQ(camera->downloadsInProgress(), 0u);
}

TEST_F(NikonCamera, AClosedSessionEndsTheDownloadsUnderWayAndTellsTheProgramOnce)
{
    runProgram(0);
    Answer silent;
    silent.neverAnswer = true;
    transport->queueAnswer(0x1009, silent);
    camera->receivedObjectInfo(onCard(0x120, 2000), false);
    camera->receivedObjectInfo(onCard(0x121, 2000), false);
    tick();
    EXPECT_EQ(camera->downloadsInProgress(), 2u);
    EXPECT_EQ(camera->pendingCardDeletions(), 2u);
    camera->sessionClosed(0);
    EXPECT_EQ(camera->downloadsInProgress(), 0u);
    EXPECT_EQ(camera->pendingCardDeletions(), 0u);
    EXPECT_EQ(program->downloadFailures, std::vector<int>{ZQ_ERR_NOT_CONNECTED});
    EXPECT_TRUE(program->completions.empty());
    EXPECT_EQ(transport->requestCount(0x100B), 0u);
}

// A camera whose link dropped refuses what it is asked at once, with the error that says
// so, rather than taking the request and failing it at a time limit; once a session is
// open again it takes requests again.
TEST_F(NikonCamera, AClosedSessionRefusesRequestsAtOnceUntilASessionIsOpenAgain)
{
    const struct
    {
        const char* what;
        std::function<void()> drop;
    } cases[] = {
        {"the camera closed its session", [&] { CPtpTransport::signal_sessionClosed(device).invoke(0); }},
        {"the transport dropped the device", [&] { transport->removeDevice(device); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        program->completions.clear();
        runProgram(0);
        ASSERT_TRUE(ptp->isSessionOpened());
        c.drop();
        ASSERT_FALSE(ptp->isSessionOpened());
        ASSERT_FALSE(camera->isSessionStarted());
        const size_t sent = transport->requests().size();
        EXPECT_EQ(camera->shoot(false), ZQ_ERR_NOT_CONNECTED);
        EXPECT_EQ(camera->shoot(true), ZQ_ERR_NOT_CONNECTED);
        EXPECT_EQ(camera->getFlashCardImageIDs(), ZQ_ERR_NOT_CONNECTED);
        EXPECT_EQ(camera->getThumb(7), ZQ_ERR_NOT_CONNECTED);
        EXPECT_EQ(ptp->numQueues(), 0);
        ASSERT_TRUE(settle());
        EXPECT_EQ(transport->requests().size(), sent);
        EXPECT_TRUE(program->completions.empty());

        ASSERT_EQ(ptp->openSession(nullptr), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return ptp->isSessionOpened() && idle(); }));
        EXPECT_EQ(camera->shoot(false), ZQ_OK);
        ASSERT_TRUE(settle());
        EXPECT_EQ(program->completions, std::vector<int>{ZQ_OK});
    }
}

TEST_F(NikonCamera, LargeObjectOverUsbIsReadInFiveMegabytePartsIntoAFile)
{
    const uint32_t size = 12 * CCameraPtp::kUsbPartLength + 1234; // 13 parts, above the 50 MiB bound
    std::vector<uint8_t> part = pattern(CCameraPtp::kUsbPartLength);
    for (int i = 0; i < 12; ++i) {
        transport->queueAnswer(0x101B, answer(part));
    }
    transport->queueAnswer(0x101B, answer(pattern(1234)));
    ObjectInfo info(pdtNikon, 0x70);
    info.storageID = CCameraPtp::kRamStorageId;
    info.objectFormat = 0x3800;
    info.objectCompressedSize = size;
    camera->receivedObjectInfo(info, false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(images.front().data.isInMemory());
    EXPECT_EQ(images.front().data.size(), uint64_t(size));
    EXPECT_EQ(transport->requestCount(0x101B), 13u);
    EXPECT_EQ(progress.back(), 100);
    CCamera::IMAGE entry;
    ASSERT_TRUE(camera->downloadedImageByOrd(0, entry));
    EXPECT_TRUE(entry.isRAW);
    EXPECT_EQ(text(entry.extension), "nef");
}

TEST_F(NikonCamera, ProgramsDecideReviewAndStoring)
{
    transport->queueAnswer(0x1009, answer(pattern(100)));
    runProgram(8); // a stack
    ObjectInfo info(pdtNikon, 0x80);
    info.storageID = CCameraPtp::kRamStorageId;
    info.objectFormat = 0x3801;
    info.objectCompressedSize = 100;
    camera->receivedObjectInfo(info, false);
    ASSERT_TRUE(settle());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(images.front().reviewAllowed);
    // While a program runs it stores the still images itself.
    EXPECT_EQ(node->stores, 0);
}

TEST_F(NikonCamera, ProgressFromTheTransportOfAWholeDownload)
{
    camera->downloadPercent(0.5f);
    EXPECT_TRUE(progress.empty()); // nothing is being downloaded
    transport->queueAnswer(0x1009, answer(pattern(100), 0x2001));
    ObjectInfo info(pdtNikon, 0x90);
    info.storageID = CCameraPtp::kRamStorageId;
    info.objectCompressedSize = 100;
    info.objectFormat = 0x3801;
    camera->receivedObjectInfo(info, false);
    camera->downloadPercent(0.5f);
    EXPECT_EQ(progress, std::vector<int>{50});
}

TEST_F(NikonCamera, MemoryCards)
{
    EXPECT_TRUE(camera->memoryCardPresent());
    EXPECT_TRUE(camera->memoryCardInformationAvailable());
    EXPECT_EQ(camera->memoryCardsNumber(), 1);
    ptp->cards = -1;
    EXPECT_FALSE(camera->memoryCardInformationAvailable());
    EXPECT_FALSE(camera->memoryCardPresent());
    ptp->cards = 0;
    EXPECT_FALSE(camera->memoryCardPresent());
    EXPECT_TRUE(camera->memoryCardInformationAvailable());
}

// ---------------------------------------------------------------------------------------
// From the camera list to a camera

TEST(CameraPtpFromTheCameraList, EachStartedDeviceBecomesACameraBoundToIt)
{
    auto sdk = std::make_unique<CPtpSdk>();
    auto list = sdk->cameraList();
    auto usb = std::make_shared<CPtpTestTransport>();
    sdk->addTransport(usb);
    std::vector<std::shared_ptr<CCameraPtp>> cameras;
    CSlot added = list->signal_deviceAdded().connect(std::function<void(std::shared_ptr<CPtp>)>(
        [&](std::shared_ptr<CPtp> ptp) { cameras.push_back(CCameraPtp::createCamera(ptp)); }));
    ASSERT_EQ(list->start(), ZQ_OK);
    usb->addTestDevice("Nikon D850");
    usb->addTestDevice("Scripted camera");
    for (int i = 0; i < 100 && cameras.size() < 2; ++i) {
        sdk->onUpdate(30);
        sdk->onUpdateCore(30);
    }
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_TRUE(cameras[0] && cameras[1]);
    EXPECT_TRUE(cameras[0]->isNikon());
    EXPECT_FALSE(cameras[1]->isNikon() || cameras[1]->isCanon());
    for (const auto& camera : cameras) {
        ASSERT_NE(camera->ptp(), nullptr);
        EXPECT_EQ(camera->ptp()->transport(), usb);
        EXPECT_NE(camera->properties(), nullptr);
    }
    EXPECT_EQ(text(cameras[0]->name()), text(cameras[0]->ptp()->deviceName()));
    cameras.clear();
    for (int i = 0; i < 1000 && list->stop() != ZQ_OK; ++i) {
        sdk->onUpdate(30);
        sdk->onUpdateCore(30);
    }
    sdk.reset();
}
