// The camera-card source against our PTP/IP test camera on 127.0.0.1, selected in the real
// device list: the card's pictures listed (its folders left out, hostile names made plain),
// thumbnails from the camera, downloads byte-identical to the camera's objects, a camera
// gone silent ending the download by its inactivity time-out, and a stopped download
// leaving nothing in the folder it was copied to, and the card's pictures pasted into a
// folder by the paste operation, again after a paste a busy camera failed.

#include "sources/cpb_datasourcefile.h"
#include "sources/cpb_datasourceptp.h"
#include "operations/cpb_fileoperations.h"

#include "support/cardcamera.h"
#include "support/operationstest.h"
#include "support/sourcetest.h"

#include "ccamera.h"
#include "devicelist/cdevicelist.h"
#include "ptp/ccameraptp.h"
#include "transports/cptpiptransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>

namespace {

using gallerytest::CardCamera;

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

std::vector<uint8_t> jpegBytes(const gallerytest::TreeFolder& folder, const std::string& name, int w, int h)
{
    const std::string path = gallerytest::makeJpeg(folder / name, w, h);
    const std::string bytes = path.empty() ? std::string() : gallerytest::readBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class CardSource : public ::testing::Test
{
protected:
    // Starts the camera with what the test put on its card, and the source on it.
    void start()
    {
        const std::string failed = rig.connect();
        ASSERT_TRUE(failed.empty()) << failed;
        source = std::make_shared<CPB_DataSourcePtp>();
        source->init();
        rig.alsoTick = [this](float ms) { source->onUpdate(ms); };
        source->onStart();
    }

    void TearDown() override
    {
        rig.alsoTick = nullptr;
        if (source)
            source->onStop();
        source.reset();
    }

    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& [id, item] : source->rootAlbum()->files())
            out.insert(item->name().toStdString());
        return out;
    }

    std::shared_ptr<CPB_DS_Item> itemNamed(const std::string& name) const
    {
        for (const auto& [id, item] : source->rootAlbum()->files())
            if (item->name().toStdString() == name)
                return item;
        return nullptr;
    }

    // Runs `work` on a thread of its own, as the loader or a paste does, while this thread
    // ticks the camera core as the GUI thread does.
    template <class T>
    T whileTicking(std::function<T()> work, int seconds = 120)
    {
        std::future<T> result = std::async(std::launch::async, std::move(work));
        EXPECT_TRUE(rig.tickUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, seconds));
        return result.get();
    }

    gallerytest::TreeFolder folder;
    CardCamera rig;
    std::shared_ptr<CPB_DataSourcePtp> source;
};

} // namespace

TEST_F(CardSource, ListsTheCardsPicturesButNeitherItsFoldersNorPathsInNames)
{
    rig.camera.addFolder("DCIM");
    rig.camera.addObject("IMG_0001.JPG", randomBytes(1000, 1));
    rig.camera.addObject("IMG_0002.JPG", randomBytes(2000, 2));
    rig.camera.addObject("../../etc/IMG_0003.JPG", randomBytes(3000, 3));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(source->isEnabled());
    EXPECT_EQ(source->name().toStdString(), "Camera");
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 3; }));
    EXPECT_EQ(names(), (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
    const std::shared_ptr<CPB_DS_Item> item = itemNamed("IMG_0002.JPG");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path().toStdString(), std::to_string(item->itemId()));
    EXPECT_EQ(item->loader(), source->loader());

    // A picture the camera reports as new joins the album once the camera described it.
    const uint32_t added = rig.camera.addObject("IMG_0004.JPG", randomBytes(500, 4));
    rig.cam->signal_objectAdded().invoke(added);
    EXPECT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 4; }));
    // One the camera reports as removed leaves it.
    rig.cam->signal_objectRemoved().invoke(added);
    EXPECT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 3; }));

    // Stopped and started again: emptied and filled anew from a new list.
    source->onStop();
    source->onStart();
    EXPECT_EQ(source->rootAlbum()->numFiles(), 0u);
    EXPECT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 4; }));
    ObjectInfo info;
    EXPECT_TRUE(source->objectInfo(added, info));
}

TEST_F(CardSource, ThumbnailsComeFromTheCamera)
{
    const std::vector<uint8_t> picture = jpegBytes(folder, "big.jpg", 1200, 800);
    const std::vector<uint8_t> thumbnail = jpegBytes(folder, "thumb.jpg", 160, 120);
    const std::vector<uint8_t> large = jpegBytes(folder, "largethumb.jpg", 1200, 900);
    ASSERT_FALSE(picture.empty() || thumbnail.empty() || large.empty()) << "ImageMagick's convert";
    const uint32_t withThumbnail = rig.camera.addObject("A.JPG", picture);
    rig.camera.setThumbnail(withThumbnail, thumbnail);
    const uint32_t largeThumbnail = rig.camera.addObject("B.JPG", picture);
    rig.camera.setThumbnail(largeThumbnail, large);
    const uint32_t without = rig.camera.addObject("C.JPG", picture);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 3; }));

    const ZQImageFile small = whileTicking<ZQImageFile>([&] { return source->requestThumbnail(withThumbnail); });
    ASSERT_TRUE(small.isCreated());
    EXPECT_EQ(small.width(), 160);
    EXPECT_EQ(small.height(), 120);
    // One larger than the grid's tile is shrunk to it.
    const ZQImageFile shrunk = whileTicking<ZQImageFile>([&] { return source->requestThumbnail(largeThumbnail); });
    ASSERT_TRUE(shrunk.isCreated());
    EXPECT_EQ(shrunk.width(), 300);
    EXPECT_EQ(shrunk.height(), 225);
    // The camera refuses: an empty image at once, not after the whole wait.
    const ZQImageFile none = whileTicking<ZQImageFile>([&] { return source->requestThumbnail(without); });
    EXPECT_FALSE(none.isCreated());

    // Through the loader thread, as the thumbnail cache asks for it.
    std::promise<CPixelBuffer> made;
    CPB_DS_LoaderAbstract::LoadParams params;
    params.callbackImage = CCallback<CPixelBuffer>([&made](CPixelBuffer image) { made.set_value(image); });
    std::future<CPixelBuffer> result = made.get_future();
    source->loader()->requestThumbnail(itemNamed("A.JPG"), params);
    ASSERT_TRUE(rig.tickUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(result.get().width(), 160);
    // The stamp tells the object apart from another under the same handle.
    EXPECT_NE(source->objectStamp(withThumbnail), 0u);
    EXPECT_NE(source->objectStamp(withThumbnail), source->objectStamp(largeThumbnail));
}

TEST_F(CardSource, DownloadsAreByteIdenticalToTheCamerasObjects)
{
    const std::vector<uint8_t> object = randomBytes(2 * 1048576 + 524288, 7);
    rig.camera.addObject("BIG.CR2", object);
    rig.camera.addObject("EMPTY.JPG", {});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 2; }));

    struct Part
    {
        uint32_t index, count;
        size_t size;
    };
    std::vector<Part> parts;
    std::vector<uint8_t> bytes;
    const std::shared_ptr<CPB_DS_Item> big = itemNamed("BIG.CR2");
    ASSERT_TRUE(whileTicking<bool>([&] {
        return source->fileInParts(big, [&](const FILE_IN_PARTS_DATA& part) {
            parts.push_back({part.partIndex, part.partsCount, part.data.getSize()});
            const auto* p = static_cast<const uint8_t*>(part.data.getData());
            bytes.insert(bytes.end(), p, p + part.data.getSize());
        });
    }));
    ASSERT_EQ(parts.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts[i].index, i);
        EXPECT_EQ(parts[i].count, 3u);
    }
    EXPECT_EQ(parts[2].size, 524288u);
    EXPECT_TRUE(bytes == object);

    // An empty object is an error, not an empty file.
    EXPECT_FALSE(whileTicking<bool>([&] { return source->fileInParts(itemNamed("EMPTY.JPG"), {}); }));

    // Pasted into a folder through the write-file protocol, as a paste copies it.
    auto target = std::make_shared<CPB_DataSourceFile>();
    target->init();
    target->setPath(CString(folder.path().c_str()));
    ASSERT_TRUE(whileTicking<bool>([&] { return target->rootAlbum()->copyItems({big}, {}); }));
    const std::string copied = gallerytest::readBytes(folder / "BIG.CR2");
    EXPECT_EQ(copied.size(), object.size());
    EXPECT_TRUE(copied.size() == object.size() && std::memcmp(copied.data(), object.data(), object.size()) == 0);
}

TEST_F(CardSource, TwoDownloadsAtOnceEachEndWithTheirOwnParts)
{
    const std::vector<uint8_t> first = randomBytes(3 * 1048576 + 17, 21);
    const std::vector<uint8_t> second = randomBytes(2 * 1048576 + 5, 22);
    rig.camera.addObject("FIRST.CR2", first);
    rig.camera.addObject("SECOND.CR2", second);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 2; }));
    const auto download = [this](const std::string& name) {
        return std::async(std::launch::async, [this, name] {
            std::vector<uint8_t> bytes;
            const bool ok = source->fileInParts(itemNamed(name), [&](const FILE_IN_PARTS_DATA& part) {
                const auto* p = static_cast<const uint8_t*>(part.data.getData());
                bytes.insert(bytes.end(), p, p + part.data.getSize());
            });
            return ok ? bytes : std::vector<uint8_t>();
        });
    };
    auto a = download("FIRST.CR2");
    auto b = download("SECOND.CR2");
    ASSERT_TRUE(rig.tickUntil([&] {
        return a.wait_for(std::chrono::seconds(0)) == std::future_status::ready
               && b.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(a.get() == first);
    EXPECT_TRUE(b.get() == second);
}

TEST_F(CardSource, AThumbnailAnsweringAnotherRequestIsNeverTaken)
{
    const std::vector<uint8_t> jpeg = jpegBytes(folder, "t.jpg", 160, 120);
    ASSERT_FALSE(jpeg.empty());
    const uint32_t a = rig.camera.addObject("A.JPG", jpeg);
    const uint32_t b = rig.camera.addObject("B.JPG", jpeg);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 2; }));
    // The camera answers no thumbnail request; the answers below stand for late ones.
    rig.camera.setFault(PtpIpResponder::Fault::Silence, 0x100A);
    const CByteArray bytes(jpeg.data(), jpeg.size());
    auto waiting = std::async(std::launch::async, [&] { return source->requestThumbnail(a); });
    const auto asked = [&] {
        for (const auto& r : rig.camera.requests())
            if (r.code == 0x100A)
                return true;
        return false;
    };
    ASSERT_TRUE(rig.tickUntil(asked));
    rig.cam->signalImageThumbnailReceived().invoke(bytes, b); // another object's
    ASSERT_TRUE(rig.tickUntil([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(waiting.get().isCreated());
    // A's answer after its wait ended is not taken for the next request.
    rig.cam->signalImageThumbnailReceived().invoke(bytes, a);
    EXPECT_FALSE(whileTicking<ZQImageFile>([&] { return source->requestThumbnail(b); }).isCreated());
}

TEST_F(CardSource, ADownloadWhoseCameraFallsSilentEndsByItsTimeout)
{
    rig.camera.addObject("IMG.JPG", randomBytes(1500000, 9));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 1; }));
    rig.camera.setFault(PtpIpResponder::Fault::Silence, 0x101B);
    source->setInactivityTimeoutMs(1500);
    int parts = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(whileTicking<bool>(
        [&] { return source->fileInParts(itemNamed("IMG.JPG"), [&](const FILE_IN_PARTS_DATA&) { ++parts; }); }));
    EXPECT_EQ(parts, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

// The download after a failed one: the camera fails one way and comes back, and the same
// picture is asked for again. It arrives whole, with nothing of the failed attempt in it. A
// camera that fell silent is given up by the transport (a late answer would be taken for
// the next one's): the next download ends at once instead of waiting for it.
TEST_F(CardSource, TheDownloadAfterAFailedOneIsWhole)
{
    struct Case
    {
        const char* name;
        PtpIpResponder::Fault fault;
        bool cameraStays;
    };
    const Case cases[] = {
        {"busy camera", PtpIpResponder::Fault::Busy, true},
        {"data phase one byte short", PtpIpResponder::Fault::ShortData, true},
        {"silent camera", PtpIpResponder::Fault::Silence, false},
    };
    const std::vector<uint8_t> object = randomBytes(1048576 + 4097, 31);
    rig.camera.addObject("IMG.JPG", object);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 1; }));
    const std::shared_ptr<CPB_DS_Item> item = itemNamed("IMG.JPG");
    const auto download = [&] {
        return whileTicking<std::vector<uint8_t>>([&] {
            std::vector<uint8_t> bytes;
            const bool ok = source->fileInParts(item, [&](const FILE_IN_PARTS_DATA& part) {
                const auto* p = static_cast<const uint8_t*>(part.data.getData());
                bytes.insert(bytes.end(), p, p + part.data.getSize());
            });
            return ok ? bytes : std::vector<uint8_t>();
        });
    };
    rig.transport->setTransactionTimeout(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.camera.setFault(c.fault, 0x101B);
        source->setInactivityTimeoutMs(1500);
        EXPECT_TRUE(download().empty());
        rig.camera.setFault(PtpIpResponder::Fault::None);
        // Long enough for the transport to give a silent request up; a download that waited
        // for it would end by this limit, not at once.
        source->setInactivityTimeoutMs(120000);
        const auto begin = std::chrono::steady_clock::now();
        const std::vector<uint8_t> again = download();
        if (c.cameraStays) {
            EXPECT_TRUE(again == object);
        } else {
            EXPECT_TRUE(again.empty());
            EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
            EXPECT_TRUE(rig.transport->devices().empty());
        }
    }
}

// Pictures copied in the browser while it shows the card and pasted into a folder, as the
// user does it: the paste operation on its own thread while the camera core is ticked. A
// busy camera fails the paste on its first picture and leaves nothing behind; the paste
// after it brings every picture whole.
TEST_F(CardSource, PasteFromTheCardIntoAFolderAndAgainAfterAFailedOne)
{
    const std::vector<uint8_t> jpeg = jpegBytes(folder, "src.jpg", 320, 240);
    ASSERT_FALSE(jpeg.empty());
    std::filesystem::remove(folder / "src.jpg");
    const std::map<std::string, std::vector<uint8_t>> card = {
        {"IMG_0001.JPG", jpeg},
        {"IMG_0002.CR2", randomBytes(2 * 1048576 + 333, 41)},
        {"IMG_0003.CR2", randomBytes(700000, 42)},
    };
    for (const auto& [name, bytes] : card)
        rig.camera.addObject(name, bytes);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == card.size(); }));

    const std::string into = folder / "pasted";
    std::filesystem::create_directories(into);
    const std::shared_ptr<CPB_DataSourceFile> target = gallerytest::folderSource(into);
    auto browser = std::make_shared<gallerytest::RecordingBrowser>();
    browser->setModel(std::make_shared<CPB_AlbumOperationsModel>(target->rootAlbum()));
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setItems(gallerytest::albumItems(source->rootAlbum()));
    browser->setClipboard(clipboard);
    auto paste = std::make_shared<CPB_OperationPaste>();
    paste->setBrowser(browser);
    paste->init();
    ASSERT_TRUE(paste->canStart());
    const auto runPaste = [&] {
        return whileTicking<bool>(
            [&] { return gallerytest::runUntilFinished(*paste, [&] { return paste->start(); }); });
    };
    const auto namesInto = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(into))
            names.insert(entry.path().filename().string());
        return names;
    };

    // A camera that stays busy is asked again until the download's inactivity limit.
    rig.camera.setFault(PtpIpResponder::Fault::Busy, 0x101B);
    source->setInactivityTimeoutMs(1500);
    ASSERT_TRUE(runPaste());
    EXPECT_TRUE(paste->lastReport().copied.empty());
    EXPECT_FALSE(paste->lastReport().failed.empty());
    EXPECT_TRUE(namesInto().empty());

    rig.camera.setFault(PtpIpResponder::Fault::None);
    source->setInactivityTimeoutMs(120000);
    ASSERT_TRUE(runPaste());
    EXPECT_TRUE(paste->lastReport().failed.empty());
    EXPECT_EQ(paste->lastReport().copied.size(), card.size());
    std::set<std::string> expected;
    for (const auto& [name, bytes] : card) {
        expected.insert(name);
        const std::string copied = gallerytest::readBytes(into + "/" + name);
        EXPECT_TRUE(copied.size() == bytes.size() && std::memcmp(copied.data(), bytes.data(), bytes.size()) == 0)
            << name;
    }
    EXPECT_EQ(namesInto(), expected);
}

TEST_F(CardSource, AStoppedDownloadLeavesNoPartialFile)
{
    rig.camera.addObject("IMG.JPG", randomBytes(3 * 1048576, 11));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 1; }));
    // The camera answers nothing more: the paste is under way until it is stopped.
    rig.camera.setFault(PtpIpResponder::Fault::Silence, 0x101B);
    auto target = std::make_shared<CPB_DataSourceFile>();
    target->init();
    target->setPath(CString(folder.path().c_str()));
    const std::shared_ptr<CPB_DS_Item> item = itemNamed("IMG.JPG");
    std::future<bool> paste =
        std::async(std::launch::async, [&] { return target->rootAlbum()->copyItems({item}, {}); });
    const auto asked = [&] {
        for (const auto& r : rig.camera.requests())
            if (r.code == 0x101B)
                return true;
        return false;
    };
    ASSERT_TRUE(rig.tickUntil([&] { return asked() && std::filesystem::exists(folder / "IMG.JPG.tmp"); }));
    source->stopDownloads();
    ASSERT_TRUE(rig.tickUntil([&] { return paste.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(paste.get());
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        left.insert(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << *left.begin();
}

TEST(CardSourceWithoutCamera, IsDisabledAndAnswersEmpty)
{
    auto source = std::make_shared<CPB_DataSourcePtp>();
    source->init();
    source->onStart();
    EXPECT_FALSE(source->isEnabled());
    EXPECT_EQ(source->rootAlbum()->numFiles(), 0u);
    EXPECT_FALSE(source->requestThumbnail(1).isCreated());
    auto item = std::make_shared<CPB_DS_Item>();
    item->setItemId(1);
    EXPECT_FALSE(source->fileInParts(item, {}));
    source->onStop();
}
