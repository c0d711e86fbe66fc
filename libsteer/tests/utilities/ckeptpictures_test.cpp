#include "utilities/ckeptpictures.h"

#include "utilities/cimagesaver.h"

#include "support/saverfixture.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The pictures a kept run holds: one arrived in memory, one in the download's temporary
// file; both with a zero byte and one larger than a copy's buffer.
std::vector<std::string> keptPictureBytes()
{
    std::string large(3u << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919u) >> 3);
    return {std::string("\xFF\xD8 kept in memory \0 zero", 24), large};
}

std::vector<std::string> keptContentsOf(const std::string& folder)
{
    std::vector<std::string> contents;
    for (const std::string& name : entriesOf(folder))
        contents.push_back(readFile(folder + "/" + name));
    std::sort(contents.begin(), contents.end());
    return contents;
}

std::vector<std::string> sortedCopy(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<CString> keptFolders(const std::string& data, const std::string& cache)
{
    return {CString(data + "/kept"), CString(cache + "/kept")};
}

} // namespace

// Run only as the child of OutliveTheProcessThatKeptThem: keeps the pictures, says so on
// its output and waits for the signal that ends it.
TEST(KeptPicturesChild, KeepsPicturesThenWaitsToBeKilled)
{
    const char* data = std::getenv("QR_KEPT_CHILD_DATA");
    const char* cache = std::getenv("QR_KEPT_CHILD_CACHE");
    const char* downloads = std::getenv("QR_KEPT_CHILD_DOWNLOADS");
    if (!data || !cache || !downloads)
        GTEST_SKIP() << "started by KeptPictures.OutliveTheProcessThatKeptThem only";
    CKeptPictures kept(keptFolders(data, cache));
    const std::vector<std::string> bytes = keptPictureBytes();
    kept.keep(memoryDownload(bytes[0]), CString("/gone/stack"), CString("img_001"), CString("jpg"));
    kept.keep(fileDownload(bytes[1], downloads), CString("/gone/stack"), CString("img_002"), CString("cr3"));
    ASSERT_EQ(::write(STDOUT_FILENO, "kept\n", 5), 5);
    char byte = 0;
    // The parent never writes: this read ends with the signal.
    while (::read(STDIN_FILENO, &byte, 1) != 0) {
    }
}

// Kept pictures are on disk as soon as they are kept, private to the user: a run killed
// outright or terminated leaves them for the next start, which finds them and saves them
// byte for byte; nothing is left of them afterwards.
TEST(KeptPictures, OutliveTheProcessThatKeptThem)
{
    struct Case
    {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"kill -9", SIGKILL}, {"kill (SIGTERM)", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, cache, downloads, target;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string dataVar = "QR_KEPT_CHILD_DATA=" + data.path();
        const std::string cacheVar = "QR_KEPT_CHILD_CACHE=" + cache.path();
        const std::string downloadsVar = "QR_KEPT_CHILD_DOWNLOADS=" + downloads.path();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        for (const std::string* var : {&dataVar, &cacheVar, &downloadsVar})
            env.push_back(const_cast<char*>(var->c_str()));
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=KeptPicturesChild.*";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};

        int out[2], in[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        for (int fd : {out[0], out[1], in[0], in[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        ASSERT_EQ(spawned, 0);

        // The child says when it holds the pictures; the bound only catches a hang.
        std::string said;
        char buffer[4096];
        while (said.find("kept\n") == std::string::npos) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 120000) <= 0)
                break;
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, size_t(got));
        }
        ::kill(child, c.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(out[0]);
        ::close(in[1]);
        ASSERT_NE(said.find("kept\n"), std::string::npos) << said;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << said;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        // Every kept file is the user's alone.
        for (const std::string& folder : {data.path() + "/kept", cache.path() + "/kept"}) {
            if (!fs::exists(folder))
                continue;
            for (const std::string& name : entriesOf(folder)) {
                struct stat st {};
                ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
            }
        }

        CKeptPictures next(keptFolders(data.path(), cache.path()));
        ASSERT_EQ(next.load(), 2u);
        EXPECT_EQ(next.folder(), CString("/gone/stack"));
        EXPECT_EQ(next.takeLost(), 0u);
        const CKeptPictures::SaveOutcome outcome = next.saveAll(CString(target.path()));
        EXPECT_EQ(outcome.saved, 2u);
        EXPECT_EQ(outcome.left, 0u);
        EXPECT_EQ(sortedCopy(entriesOf(target.path())), sortedCopy({"img_001.jpg", "img_002.cr3"}));
        EXPECT_EQ(keptContentsOf(target.path()), sortedCopy(keptPictureBytes()));
        for (const std::string& folder : {data.path() + "/kept", cache.path() + "/kept"})
            EXPECT_TRUE(!fs::exists(folder) || entriesOf(folder).empty()) << folder;
        EXPECT_TRUE(entriesOf(downloads.path()).empty()) << "the download's temporary file stayed";
    }
}

// A kept picture whose file was deleted behind the program's back is told as lost once,
// whether that is found at a start or when saving; the others are saved.
TEST(KeptPictures, PictureWhoseBytesAreGoneIsToldLostOnce)
{
    struct Case
    {
        const char* name;
        bool foundAtStart;
        bool cutShort;
    };
    const Case cases[] = {
        {"deleted, found at a start", true, false},
        {"cut short, found at a start", true, true},
        {"deleted, found when saving", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, cache, target;
        CKeptPictures kept(keptFolders(data.path(), cache.path()));
        kept.keep(memoryDownload("first"), CString(target.path()), CString("img_001"), CString("jpg"));
        kept.keep(memoryDownload("second"), CString(target.path()), CString("img_002"), CString("jpg"));
        std::string victim;
        for (const std::string& folder : {data.path() + "/kept", cache.path() + "/kept"})
            if (fs::exists(folder))
                for (const std::string& name : entriesOf(folder))
                    if (readFile(folder + "/" + name) == "first")
                        victim = folder + "/" + name;
        ASSERT_FALSE(victim.empty());
        if (c.cutShort)
            fs::resize_file(victim, 2);
        else
            fs::remove(victim);

        CKeptPictures next(keptFolders(data.path(), cache.path()));
        CKeptPictures& holder = c.foundAtStart ? next : kept;
        if (c.foundAtStart) {
            EXPECT_EQ(next.load(), 1u);
            EXPECT_EQ(next.takeLost(), 1u);
            EXPECT_EQ(next.takeLost(), 0u);
        }
        const CKeptPictures::SaveOutcome outcome = holder.saveAll(CString());
        EXPECT_EQ(outcome.lost, c.foundAtStart ? 0u : 1u);
        EXPECT_EQ(outcome.saved, 1u);
        EXPECT_EQ(outcome.left, 0u);
        EXPECT_TRUE(outcome.reason.isEmpty()) << outcome.reason.toStdString();
        EXPECT_EQ(holder.saveAll(CString()).lost, 0u);
        EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"img_002.jpg"});
    }
}

// A picture is kept on another file system than the folder that failed it where one of the
// kept-pictures folders lies on one: the disk that failed is likely full or gone.
TEST(KeptPictures, KeptOnAnotherFileSystemThanTheFailedFolder)
{
    TempDir target, sameDisk;
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(target.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system than the temporary folder here";
    const std::string otherDisk = "/dev/shm/qr-kept-" + std::to_string(::getpid());
    struct Case
    {
        const char* name;
        std::vector<CString> folders;
        std::string expected;
    };
    const Case cases[] = {
        {"the other disk listed second", {CString(sameDisk.path() + "/kept"), CString(otherDisk)}, otherDisk},
        {"the other disk listed first", {CString(otherDisk), CString(sameDisk.path() + "/kept")}, otherDisk},
        {"no other disk", {CString(sameDisk.path() + "/kept")}, sameDisk.path() + "/kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeptPictures kept(c.folders);
        kept.keep(memoryDownload("bytes"), CString(target.path() + "/stack"), CString("img_001"), CString("jpg"));
        ASSERT_TRUE(fs::exists(c.expected));
        EXPECT_EQ(entriesOf(c.expected).size(), 2u) << "the picture and its record";
        kept.discardAll();
        EXPECT_TRUE(entriesOf(c.expected).empty());
    }
    fs::remove_all(otherDisk);
}
