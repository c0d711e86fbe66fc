// The camera-card source against a real third-party PTP responder (Debian's umtp-responder)
// on a mocked USB bus (umockdev), through ../shared/tools/usb-ptp-mock: the card's pictures
// listed without its folders, the camera's answer to a thumbnail request, and a download
// byte-identical to the file the responder serves.
//
// As in libzqr's USB tests, each test runs twice: the outer run makes the storage and starts
// the harness, which runs this executable inside the test bed with only that test selected
// (QR_USBMOCK_CHILD set).

#include "sources/cpb_datasourceptp.h"

#include "support/cardcamera.h"
#include "support/mockchild.h"
#include "support/sourcetest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr int kChildLimitSeconds = 240;
constexpr size_t kBigSize = 2 * 1048576 + 524288;

bool inChild()
{
    return std::getenv("QR_USBMOCK_CHILD") != nullptr;
}

std::string randomBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& b : bytes)
        b = char(random());
    return bytes;
}

fs::path storage()
{
    const char* dir = std::getenv("QR_USBMOCK_STORAGE");
    return dir ? fs::path(dir) : fs::path();
}

} // namespace

TEST(CardSourceUsbMock, ListsThumbnailsAndDownloadsFromTheResponder)
{
    if (!inChild()) {
        const std::string script = usbPtpMockScript();
        if (script.empty())
            GTEST_SKIP() << "../shared/tools/usb-ptp-mock is absent (QR_SHARED_DIR)";
        if (!usbPtpMockRunnable())
            GTEST_SKIP() << "umockdev or umtp-responder is not installed";
        gallerytest::TreeFolder card;
        ASSERT_FALSE(card.path().empty());
        // The pictures lie at the card's root: the responder lists only the root's objects for
        // a request of every object. Its folders are there to be left out.
        fs::create_directories(fs::path(card.path()) / "DCIM" / "100TEST");
        ASSERT_FALSE(gallerytest::makeJpeg(card / "IMG_0001.JPG", 1200, 800).empty());
        ASSERT_TRUE(gallerytest::writeBytes(card / "IMG_0002.CR2", randomBytes(kBigSize, 5)));
        runSelfInChild({"/usr/bin/python3", script, "--storage", card.path(), "-q", "--manufacturer", "Quorvan Test",
                        "--product", "Card Test", "--"},
                       "QR_USBMOCK_CHILD", kChildLimitSeconds, {{"QR_USBMOCK_STORAGE", card.path()}});
        return;
    }
    gallerytest::CardCamera rig;
    const std::string failed = rig.connectUsb();
    ASSERT_TRUE(failed.empty()) << failed;
    auto source = std::make_shared<CPB_DataSourcePtp>();
    source->init();
    rig.alsoTick = [&](float ms) { source->onUpdate(ms); };
    source->onStart();
    ASSERT_TRUE(rig.tickUntil([&] { return source->rootAlbum()->numFiles() == 2; }));
    std::map<std::string, std::shared_ptr<CPB_DS_Item>> items;
    for (const auto& [id, item] : source->rootAlbum()->files())
        items[item->name().toStdString()] = item;
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items.count("IMG_0001.JPG") && items.count("IMG_0002.CR2"));

    const auto onThread = [&](auto work) {
        auto result = std::async(std::launch::async, work);
        EXPECT_TRUE(rig.tickUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120));
        return result.get();
    };
    // The responder makes no thumbnails: its refusal gives nothing to show.
    const ZQImageFile thumbnail =
        onThread([&] { return source->requestThumbnail(items["IMG_0001.JPG"]->itemId()); });
    EXPECT_FALSE(thumbnail.isCreated());

    std::string bytes;
    uint32_t parts = 0;
    EXPECT_TRUE(onThread([&] {
        return source->fileInParts(items["IMG_0002.CR2"], [&](const FILE_IN_PARTS_DATA& part) {
            EXPECT_EQ(part.partIndex, parts++);
            EXPECT_EQ(part.partsCount, 3u);
            bytes.append(static_cast<const char*>(part.data.getData()), part.data.getSize());
        });
    }));
    EXPECT_EQ(parts, 3u);
    EXPECT_TRUE(bytes == gallerytest::readBytes((storage() / "IMG_0002.CR2").string()));
    rig.alsoTick = nullptr;
    source->onStop();
}
