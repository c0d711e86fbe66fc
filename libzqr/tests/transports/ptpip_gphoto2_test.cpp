// Our PTP/IP test camera is a fair peer: Debian's gphoto2, an initiator we did not write,
// reads its summary, lists its files and downloads one byte for byte; as a Nikon body and
// as a Canon EOS body, served by the tests' camera program, it takes a shot that gphoto2
// downloads and shows its live view. The camera program alone prints where its camera and its
// rail are, tells what it received in order, and says why it cannot serve.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The tests' camera program, started on a free port of 127.0.0.1 with a shot and a
// live-view picture (with these options besides), and where it says its camera and rail are.
class CameraProgram : public ::testing::Test
{
protected:
    virtual std::vector<std::string> options() const { return {}; }

    void SetUp() override
    {
        folder = testpaths::makeTempFolder("qr-testcamera-");
        ASSERT_FALSE(folder.empty());
        // Not pictures a decoder needs: bytes a JPEG file starts and ends with, around a
        // pattern, so that a copy shows byte for byte.
        shot.assign({0xFF, 0xD8, 0xFF, 0xE0});
        for (size_t i = 0; i < 250000; ++i) shot.push_back(uint8_t((i * 7919) >> 5));
        shot.insert(shot.end(), {0xFF, 0xD9});
        preview.assign({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xA8, 0x02, 0x80});
        for (size_t i = 0; i < 20000; ++i) preview.push_back(uint8_t(i * 13));
        preview.insert(preview.end(), {0xFF, 0xD9});
        write(folder / "shot.jpg", shot);
        write(folder / "preview.jpg", preview);
        std::vector<std::string> command {testpaths::programDir() + "/qrtestcamera", "--address", "127.0.0.1", "--port", "0", "--shot",
                                          (folder / "shot.jpg").string(), "--liveview", (folder / "preview.jpg").string()};
        for (const std::string& option : options())
            command.push_back(option);
        ASSERT_TRUE(program.start(command));
        std::string line;
        ASSERT_TRUE(program.waitFor("camera: ", line, 60)) << line;
        // A line that only contains the text is the program's own error (its path ends in
        // "camera"), not where it serves.
        ASSERT_EQ(line.rfind("camera: ", 0), 0u) << "the test camera did not start: " << line;
        const size_t colon = line.rfind(':', line.find(" ("));
        ASSERT_NE(colon, std::string::npos) << line;
        port = uint16_t(std::atoi(line.c_str() + colon + 1));
        ASSERT_NE(port, 0) << line;
        ASSERT_TRUE(program.waitFor("rail: ", line, 60)) << line;
        railPath = line.substr(6, line.find(' ', 6) - 6);
    }

    void TearDown() override
    {
        program.stop();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    static std::vector<uint8_t> read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder;
    std::vector<uint8_t> shot;
    std::vector<uint8_t> preview;
    ptpipbridge::Child program;
    uint16_t port = 0;
    std::string railPath;

    // Moves the rail by `steps` through its terminal (a TMCL relative move) and waits for its
    // answer.
    void moveRail(int32_t steps)
    {
        const int fd = ::open(railPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        termios raw {};
        ASSERT_EQ(::tcgetattr(fd, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
        // Instruction 4 (move), type 1 (relative), motor 0, the value big-endian, a checksum.
        const uint32_t v = uint32_t(steps);
        std::vector<uint8_t> move = {1, 4, 1, 0, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 0};
        for (size_t i = 0; i < 8; ++i) move[8] = uint8_t(move[8] + move[i]);
        ASSERT_EQ(::write(fd, move.data(), move.size()), ssize_t(move.size()));
        std::vector<uint8_t> reply(9);
        size_t got = 0;
        while (got < reply.size()) {
            pollfd pfd {fd, POLLIN, 0};
            ASSERT_GT(::poll(&pfd, 1, 30000), 0) << "the rail did not answer";
            const ssize_t n = ::read(fd, reply.data() + got, reply.size() - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        ::close(fd);
        EXPECT_EQ(reply[2], 100) << "the rail refused the move";
    }

    // gphoto2 takes the body for what it says it is (its summary names the maker and the
    // model), shoots and downloads the picture byte for byte, and shows its live view.
    void shootAndPreviewWithGphoto2(const std::string& manufacturer, const std::string& model)
    {
        const std::string p = std::to_string(port);
        const std::string base = "cd '" + folder.string() + "' && HOME='" + folder.string() +
                                 "' timeout 30 gphoto2 --camera 'PTP/IP Camera' --port ptpip:127.0.0.1:" + p + ":" + p + " ";
        int status = 0;
        const std::string summary = run(base + "--summary", status);
        EXPECT_EQ(status, 0) << summary;
        EXPECT_NE(summary.find("Manufacturer: " + manufacturer), std::string::npos) << summary;
        EXPECT_NE(summary.find("Model: " + model), std::string::npos) << summary;

        const std::string shotRun = run(base + "--capture-image-and-download --filename shot-%n.%C", status);
        EXPECT_EQ(status, 0) << shotRun;
        std::string downloaded;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("shot-", 0) == 0)
                downloaded = entry.path().string();
        ASSERT_FALSE(downloaded.empty()) << shotRun;
        EXPECT_TRUE(read(downloaded) == shot) << downloaded << ": " << read(downloaded).size() << " bytes";

        // gphoto2 names a preview's file as a thumbnail's.
        const std::string previewRun = run(base + "--capture-preview --filename preview-out.jpg", status);
        EXPECT_EQ(status, 0) << previewRun;
        EXPECT_TRUE(read(folder / "thumb_preview-out.jpg") == preview) << previewRun;
    }
};

class CanonCameraProgram : public CameraProgram
{
protected:
    std::vector<std::string> options() const override { return {"--canon"}; }
};

// The camera program with its rail also reachable through a fixed symbolic link.
class LinkedCameraProgram : public CameraProgram
{
protected:
    std::vector<std::string> options() const override { return {"--rail-link", (folder / "rail").string()}; }
};

TEST_F(CameraProgram, TellsWhereItsCameraAndRailAre)
{
    // The camera takes connections where the program says.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0) << std::strerror(errno);
    ::close(fd);
    // The rail is a terminal device a port can open.
    struct stat st {};
    ASSERT_EQ(::stat(railPath.c_str(), &st), 0) << railPath;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << railPath;
}

// The link names the rail's terminal, a port opened through it talks to the rail, and each
// move the rail receives is told on a line of its own.
TEST_F(LinkedCameraProgram, ItsRailAnswersThroughTheLinkAndEachMoveIsTold)
{
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(folder / "rail", ec).string(), railPath) << ec.message();
    moveRail(500);
    std::string line;
    EXPECT_TRUE(program.waitFor("rail move", line, 30)) << "no line for the move";
    EXPECT_EQ(line, "rail move +500 steps");
}

// Rail moves and shots are told in the order they came, each shot with where the rail stood:
// a stack read from the lines puts each shot at its own position.
TEST_F(LinkedCameraProgram, TellsMovesAndShotsInTheirOrderWithTheRailPosition)
{
    if (std::system("command -v gphoto2 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gphoto2 is not installed (Debian package gphoto2)";
    }
    const std::string p = std::to_string(port);
    const std::string shoot = "cd '" + folder.string() + "' && HOME='" + folder.string() +
                              "' timeout 30 gphoto2 --camera 'PTP/IP Camera' --port ptpip:127.0.0.1:" + p + ":" + p +
                              " --capture-image";
    int status = 0;
    moveRail(500);
    std::string out = run(shoot, status);
    ASSERT_EQ(status, 0) << out;
    moveRail(-200);
    out = run(shoot, status);
    ASSERT_EQ(status, 0) << out;
    moveRail(-200);
    const std::vector<std::string> expected = {"rail move +500 steps", "shot 1 taken, rail at +500",
                                               "rail move -200 steps", "shot 2 taken, rail at +300",
                                               "rail move -200 steps"};
    std::vector<std::string> told;
    std::string line;
    while (told.size() < expected.size() && program.waitFor("", line, 30)) {
        if (line.rfind("rail move", 0) == 0 || line.rfind("shot ", 0) == 0) {
            told.push_back(line);
        }
    }
    EXPECT_EQ(told, expected);
}

// The camera program's answers to command lines that end it at once: the usage asked for
// goes to stdout with success; a wrong option, a picture that is missing, a folder or no
// JPEG file each end it with an error that says which.
TEST(CameraProgramCommandLine, AnswersWhatItCannotServe)
{
    const std::string made = testpaths::makeTempFolder("qr-testcamera-args-");
    ASSERT_FALSE(made.empty());
    const std::filesystem::path folder(made);
    {
        std::ofstream text(folder / "notes.txt");
        text << "not a picture\n";
    }
    const std::string dir = folder.string();
    struct Case
    {
        std::string args;
        int rc;
        std::string out; // what stdout must hold; empty: nothing
        std::string err; // what stderr must hold; empty: nothing
    };
    const Case cases[] = {
        {"--help", 0, "usage: ", ""},
        {"-h", 0, "--rail-link PATH", ""},
        {"--frobnicate", 2, "", "usage: "},
        {"--no-rail --shot '" + dir + "/missing.jpg'", 1, "", dir + "/missing.jpg: No such file or directory"},
        {"--no-rail --liveview '" + dir + "/missing.jpg'", 1, "", dir + "/missing.jpg: No such file or directory"},
        {"--no-rail --shot '" + dir + "'", 1, "", dir + ": a folder, not a picture file"},
        {"--no-rail --liveview '" + dir + "'", 1, "", dir + ": a folder, not a picture file"},
        {"--no-rail --shot '" + dir + "/notes.txt'", 1, "", "notes.txt is not a JPEG file"},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string out = ptpipbridge::run("'" + testpaths::programDir() + "/qrtestcamera' " + c.args + " 2>'" + dir + "/err'",
                                    status);
        std::ifstream errFile(folder / "err");
        const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status)) << c.args << ": status " << status << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), c.rc) << c.args << "\n" << err;
        if (c.out.empty()) {
            EXPECT_EQ(out, "") << c.args;
        } else {
            EXPECT_NE(out.find(c.out), std::string::npos) << c.args << ": " << out;
        }
        if (c.err.empty()) {
            EXPECT_EQ(err, "") << c.args;
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << c.args << ": " << err;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A name of this computer serves on the address it stands for.
TEST(CameraProgramCommandLine, ServesOnLocalhost)
{
    ptpipbridge::Child program;
    ASSERT_TRUE(program.start({testpaths::programDir() + "/qrtestcamera", "--address", "localhost", "--port", "0", "--no-rail"}));
    std::string line;
    ASSERT_TRUE(program.waitFor("camera", line, 60)) << line;
    EXPECT_EQ(line.rfind("camera: 127.0.0.1:", 0), 0u) << line;
}

// A second camera on an address and port already taken says that another program uses them,
// names the way out, and ends with an error.
TEST_F(CameraProgram, ASecondCameraOnATakenAddressSaysSoAndEnds)
{
    ptpipbridge::Child second;
    ASSERT_TRUE(second.start({testpaths::programDir() + "/qrtestcamera", "--address", "127.0.0.1", "--port",
                              std::to_string(port), "--no-rail"}));
    std::string line;
    EXPECT_TRUE(second.waitFor("another program already uses", line, 60)) << line;
    EXPECT_TRUE(second.waitFor("--address", line, 30)) << line;
    std::string rest;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!second.ended(rest) && std::chrono::steady_clock::now() < deadline) {
        pollfd p {second.out, POLLIN, 0};
        ::poll(&p, 1, 100);
    }
    EXPECT_EQ(second.pid, -1) << "the second camera still runs";
}

// A shot that took gphoto2 over half a minute (it waits for a capture's end that never
// comes, then gives up polling) counts as hung.
TEST_F(CameraProgram, Gphoto2ShootsAndPreviewsWithTheNikonBody)
{
    if (std::system("command -v gphoto2 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gphoto2 is not installed (Debian package gphoto2)";
    }
    shootAndPreviewWithGphoto2("Nikon Corporation", "D850");
}

// As a Canon EOS body: gphoto2 drives it with its EOS operations (remote mode, event list,
// release button, viewfinder data); a half press that tells no focus would hold each shot.
TEST_F(CanonCameraProgram, Gphoto2ShootsAndPreviewsWithTheCanonBody)
{
    if (std::system("command -v gphoto2 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gphoto2 is not installed (Debian package gphoto2)";
    }
    shootAndPreviewWithGphoto2("Canon Inc.", "Canon EOS 60D");
}

} // namespace
