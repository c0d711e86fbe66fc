// Our PTP/IP test camera is a fair peer: Debian's gphoto2, an initiator we did not write,
// reads its summary, lists its files and downloads one byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ptpipbridge.h"
#include "support/ptpipresponder.h"
#include "qrtestpaths.h"

namespace {

std::string run(const std::string& command, int& status)
{
    return ptpipbridge::run(command + " 2>&1", status);
}

TEST(PtpIpResponderWithGphoto2, SummaryListingAndDownload)
{
    if (std::system("command -v gphoto2 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gphoto2 is not installed (Debian package gphoto2)";
    }
    PtpIpResponder camera;
    ASSERT_TRUE(camera.start());
    std::vector<uint8_t> photo(300000);
    for (size_t i = 0; i < photo.size(); ++i) {
        photo[i] = uint8_t((i * 7919) >> 3);
    }
    camera.addObject("IMG_0001.JPG", photo);
    camera.addObject("IMG_0002.JPG", std::vector<uint8_t>(5000, 9));

    const std::string made = testpaths::makeTempFolder("qr-gphoto2-");
    ASSERT_FALSE(made.empty());
    const std::filesystem::path folder(made);
    const std::string port = std::to_string(camera.port());
    // HOME points into the scratch folder so gphoto2 keeps its settings there.
    const std::string base = "cd '" + folder.string() + "' && HOME='" + folder.string() +
                             "' timeout 120 gphoto2 --camera 'PTP/IP Camera' --port ptpip:127.0.0.1:" + port + ":" +
                             port + " ";
    int status = 0;
    const std::string summary = run(base + "--summary", status);
    EXPECT_EQ(status, 0) << summary;
    EXPECT_NE(summary.find("Manufacturer: Quorvan Test"), std::string::npos) << summary;
    EXPECT_NE(summary.find("White Balance(0x5005)"), std::string::npos) << summary;

    const std::string list = run(base + "--list-files", status);
    EXPECT_EQ(status, 0) << list;
    EXPECT_NE(list.find("IMG_0001.JPG"), std::string::npos) << list;
    EXPECT_NE(list.find("IMG_0002.JPG"), std::string::npos) << list;

    const std::string get = run(base + "--get-file 1", status);
    EXPECT_EQ(status, 0) << get;
    std::ifstream in(folder / "IMG_0001.JPG", std::ios::binary);
    const std::vector<uint8_t> downloaded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(downloaded == photo) << "downloaded " << downloaded.size() << " bytes";

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    camera.stop();
}

} // namespace
