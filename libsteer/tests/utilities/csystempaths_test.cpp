// The stacking-program launcher with a stub program that writes the arguments it got into a
// pipe: folder names with blanks, quotes, "$( )", backquotes and backslashes arrive as one
// argument each, verbatim, and run nothing; the search order of the program; and a program
// that is nowhere to be found, which asks the user instead of starting anything.
#include "utilities/csystempaths.h"

#include "core/cmessageshower.h"
#include "core/csettings.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets PATH while it lives.
class ScopedPath
{
public:
    explicit ScopedPath(const std::string& path)
    {
        if (const char* old = std::getenv("PATH"))
            m_old = old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

class Launcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fifo = settings.home().file("argv.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ::setenv("QR_STUB_FIFO", fifo.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QR_STUB_FIFO"); }

    // A program that writes its argument count and each argument, NUL-terminated, into the
    // pipe named by QR_STUB_FIFO.
    std::string makeStub(const std::string& relativePath)
    {
        const std::string path = settings.home().write(
            relativePath, "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$QR_STUB_FIFO\"\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // What the stub wrote: its arguments; empty when nothing complete arrived within the
    // bound. The pipe is opened for reading and writing, so it never reports an end of its
    // own: the record is complete once its count of arguments has arrived.
    std::vector<std::string> readArguments()
    {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            return {};
        std::string bytes;
        std::vector<std::string> fields;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0 || !(p.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            bytes.append(buffer, size_t(n));
            fields.clear();
            size_t start = 0;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] == '\0') {
                    fields.push_back(bytes.substr(start, i - start));
                    start = i + 1;
                }
            }
            if (!fields.empty() && std::to_string(fields.size() - 1) == fields.front())
                break;
        }
        ::close(fd);
        if (fields.empty() || std::to_string(fields.size() - 1) != fields.front())
            return {};
        fields.erase(fields.begin());
        return fields;
    }

    PrivateSettings settings;
    std::string fifo;
};

} // namespace

TEST_F(Launcher, FolderNamesArriveVerbatimAsOneArgumentAndRunNothing)
{
    // The program itself lies in a folder with a blank in its name.
    const std::string stub = makeStub("my tools/Zendrel");
    CSettings(false).setValue(CSystemPaths::kZendrelPathKey, ZQVariant(CString(stub)));
    const std::string home = settings.home().path();
    const std::string marker = home + "/marker";
    const std::vector<std::string> folders = {
        home + "/stack folder 1",
        home + "/a\"$(touch " + marker + ")\"",
        home + "/b`touch " + marker + "`",
        home + "/c'$(touch " + marker + ")'; touch " + marker,
        home + "/d\\\"; touch " + marker + " #",
        home + "/$HOME and ${PATH}",
    };
    CSystemPaths paths;
    for (const std::string& folder : folders) {
        paths.openZendrel(CString(folder));
        EXPECT_EQ(readArguments(), std::vector<std::string>{folder});
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists("marker"));
}

TEST_F(Launcher, FindsTheProgramBySettingThenOnPath)
{
    const std::string configured = makeStub("configured/Zendrel");
    const std::string onPath = makeStub("bin/zendrel");
    ScopedPath path(settings.home().file("nothing") + ":" + settings.home().file("bin"));
    CSystemPaths paths;
    EXPECT_EQ(paths.pathToZendrel(), CString(onPath));
    CSettings(false).setValue(CSystemPaths::kZendrelPathKey, ZQVariant(CString(configured)));
    EXPECT_EQ(paths.pathToZendrel(), CString(configured));
    // A setting that names no executable file is passed over.
    const std::string plain = settings.home().write("plain/Zendrel", "not a program");
    CSettings(false).setValue(CSystemPaths::kZendrelPathKey, ZQVariant(CString(plain)));
    EXPECT_EQ(paths.pathToZendrel(), CString(onPath));
    const CStringList candidates = CSystemPaths::zendrelCandidates();
    ASSERT_GE(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], CString(plain));
    EXPECT_EQ(candidates[1], CString(settings.home().file("nothing") + "/Zendrel"));
}

TEST_F(Launcher, AMissingProgramAsksTheUserAndStartsNothing)
{
    ScopedPath path(settings.home().file("nothing"));
    CSettings(false).setValue(CSystemPaths::kZendrelPathKey, ZQVariant(CString(settings.home().file("missing"))));
    std::vector<CMessageShower::Dialog> dialogs;
    CSlot slot = CMessageShower::instance().signalShowDialog.connect(
        std::function<void(CMessageShower::Dialog)>([&](CMessageShower::Dialog d) { dialogs.push_back(d); }));
    CapturedLog log;
    CSystemPaths paths;
    EXPECT_TRUE(paths.pathToZendrel().isEmpty());
    paths.openZendrel(CString(settings.home().file("stack")));
    ASSERT_EQ(dialogs.size(), 2u);
    // Without a translation the keys show as themselves.
    EXPECT_EQ(dialogs[0].text, CString("CC_Zendrel_Not_Found"));
    ASSERT_EQ(dialogs[0].buttons.size(), 2u);
    EXPECT_EQ(dialogs[0].buttons[0].text, CString("CC_Download_Zendrel"));
    EXPECT_EQ(dialogs[0].buttons[0].role, CMessageShower::drAccept);
    EXPECT_EQ(dialogs[0].buttons[1].role, CMessageShower::drReject);
    EXPECT_EQ(log.count("Zendrel not found. Paths checked:"), 2u);
    EXPECT_FALSE(log.contains("attempt to start"));
}

TEST(SystemPaths, PicturesLocationIsTheFirstStandardPicturesFolder)
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    const CString expected = folders.isEmpty() ? CString() : CString(folders.first().toStdString());
    EXPECT_EQ(CSystemPaths().picturesLocation(), expected);
}
