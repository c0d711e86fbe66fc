#include "utilities/ckeptpictures.h"

#include "utilities/cimagesaver.h"

#include "support/saverfixture.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// Every file below `folder` (none when it does not exist), with its path.
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Another copy of the program: this test program run again with one child test of
// KeptPicturesChild and its settings in the environment. It speaks in lines on its output
// and takes orders in lines on its input; it ends when its input closes.
class ChildCopy
{
public:
    // Runs KeptPicturesChild.<test>, or the test `filter` names when it is given.
    ChildCopy(const char* test, const std::vector<std::string>& variables, const std::string& filter = std::string())
    {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        for (const std::string& var : variables)
            env.push_back(const_cast<char*>(var.c_str()));
        env.push_back(nullptr);
        std::string option = "--gtest_filter=" + (filter.empty() ? std::string("KeptPicturesChild.") + test : filter);
        char* argv[] = {const_cast<char*>(self.c_str()), option.data(), nullptr};

        int out[2], in[2];
        // Not inherited by the next child: each child's input ends when this one closes.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        for (int fd : {out[0], out[1], in[0], in[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        const int spawned = posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        if (spawned != 0)
            m_pid = 0;
    }
    ~ChildCopy()
    {
        if (m_pid > 0)
            end(SIGKILL);
        if (m_out >= 0)
            ::close(m_out);
        if (m_in >= 0)
            ::close(m_in);
    }
    bool started() const { return m_pid > 0; }

    // The first line the child says that begins with `word`, without it; nothing when the
    // child ends or hangs first (the bound only catches a hang).
    std::optional<std::string> waitFor(const std::string& word)
    {
        for (;;) {
            for (size_t end = m_said.find('\n'); end != std::string::npos; end = m_said.find('\n')) {
                const std::string line = m_said.substr(0, end);
                m_said.erase(0, end + 1);
                if (line.compare(0, word.size(), word) == 0)
                    return line.substr(word.size());
            }
            pollfd ready{m_out, POLLIN, 0};
            char buffer[4096];
            if (::poll(&ready, 1, 120000) <= 0)
                return std::nullopt;
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            m_said.append(buffer, size_t(got));
        }
    }
    bool tell(const std::string& line) { return ::write(m_in, (line + "\n").data(), line.size() + 1) == ssize_t(line.size() + 1); }
    // Ends the child with `signal` (0: closes its input, which ends it); its wait status.
    int end(int signal)
    {
        if (m_pid <= 0)
            return 0;
        if (signal != 0)
            ::kill(m_pid, signal);
        ::close(m_in);
        m_in = -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return status;
    }

private:
    pid_t m_pid = 0;
    int m_out = -1;
    int m_in = -1;
    std::string m_said;
};

// Waits for the input to close (the parent never writes to a child that keeps pictures:
// that read ends with the signal).
void waitForEndOfInput()
{
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

// One line from the input; empty at its end.
std::string readLine()
{
    std::string line;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0 && byte != '\n')
        line += byte;
    return line;
}

void say(const std::string& line)
{
    const std::string whole = line + "\n";
    ASSERT_EQ(::write(STDOUT_FILENO, whole.data(), whole.size()), ssize_t(whole.size()));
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
    say("kept");
    waitForEndOfInput();
}

// Run only as a child of TwoCopiesNeverOfferTheSamePicture: a copy that starts, says how many
// kept pictures it offers, and saves them in their own folders when told "save".
TEST(KeptPicturesChild, OffersThenSavesWhenTold)
{
    const char* data = std::getenv("QR_KEPT_CHILD_DATA");
    const char* cache = std::getenv("QR_KEPT_CHILD_CACHE");
    if (!data || !cache)
        GTEST_SKIP() << "started by KeptPictures.TwoCopiesNeverOfferTheSamePicture only";
    CKeptPictures kept(keptFolders(data, cache));
    say("offers " + std::to_string(kept.load()));
    if (readLine() == "save") {
        const CKeptPictures::SaveOutcome outcome = kept.saveAll(CString());
        say("saved " + std::to_string(outcome.saved) + " lost " + std::to_string(outcome.lost) + " left "
            + std::to_string(outcome.left));
    }
    waitForEndOfInput();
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
        ChildCopy child("KeepsPicturesThenWaitsToBeKilled",
                        {"QR_KEPT_CHILD_DATA=" + data.path(), "QR_KEPT_CHILD_CACHE=" + cache.path(),
                         "QR_KEPT_CHILD_DOWNLOADS=" + downloads.path()});
        ASSERT_TRUE(child.started());
        // The child says when it holds the pictures.
        const bool kept = child.waitFor("kept").has_value();
        // A copy that starts while the child runs offers none of them: they are the child's,
        // and that copy's discarding removes nothing.
        {
            CKeptPictures other(keptFolders(data.path(), cache.path()));
            EXPECT_EQ(other.load(), 0u);
            other.discardAll();
        }
        EXPECT_EQ(filesBelow(data.path() + "/kept").size() + filesBelow(cache.path() + "/kept").size(), 4u);
        const int status = child.end(c.signal);
        ASSERT_TRUE(kept) << "the child never said it kept the pictures";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        EXPECT_EQ(WTERMSIG(status), c.signal);

        // Every kept file and folder is the user's alone.
        for (const std::string& folder : {data.path() + "/kept", cache.path() + "/kept"}) {
            if (!fs::exists(folder))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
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

// Two copies of the program for one user share the kept-pictures folders: a picture is
// offered by one copy only, so it is saved once; when that copy is killed, the next start
// offers it again.
TEST(KeptPictures, TwoCopiesNeverOfferTheSamePicture)
{
    struct Case
    {
        const char* name;
        // The second copy starts only once the first offers the pictures, and the first is
        // then killed outright; else both start at once and both save.
        bool killFirst;
    };
    const Case cases[] = {{"both start at once and save", false}, {"the copy that offers them is killed", true}};
    constexpr int kPictures = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, cache, target;
        const std::string stack = target.makeFolder("stack");
        std::vector<std::string> names, bytes;
        {
            // The run that could not save them.
            CKeptPictures earlier(keptFolders(data.path(), cache.path()));
            for (int i = 0; i < kPictures; ++i) {
                names.push_back("img_" + std::to_string(100 + i) + ".jpg");
                bytes.push_back("picture " + std::to_string(i) + std::string(size_t(i) * 37, char('a' + i)));
                earlier.keep(memoryDownload(bytes.back()), CString(stack), CString("img_" + std::to_string(100 + i)),
                             CString("jpg"));
            }
        }
        const std::vector<std::string> env = {"QR_KEPT_CHILD_DATA=" + data.path(), "QR_KEPT_CHILD_CACHE=" + cache.path()};
        ChildCopy first("OffersThenSavesWhenTold", env);
        ASSERT_TRUE(first.started());
        std::optional<std::string> firstOffers;
        if (c.killFirst)
            firstOffers = first.waitFor("offers ");
        ChildCopy second("OffersThenSavesWhenTold", env);
        ASSERT_TRUE(second.started());
        if (!c.killFirst)
            firstOffers = first.waitFor("offers ");
        const std::optional<std::string> secondOffers = second.waitFor("offers ");
        ASSERT_TRUE(firstOffers && secondOffers);
        const std::vector<std::string> offers = sortedCopy({*firstOffers, *secondOffers});
        EXPECT_EQ(offers, sortedCopy({"0", std::to_string(kPictures)})) << "each picture is offered by one copy";
        if (c.killFirst) {
            EXPECT_EQ(*firstOffers, std::to_string(kPictures));
            // While it runs, a third copy gets none of them either.
            EXPECT_EQ(CKeptPictures(keptFolders(data.path(), cache.path())).load(), 0u);
            const int status = first.end(SIGKILL);
            EXPECT_TRUE(WIFSIGNALED(status));
            CKeptPictures next(keptFolders(data.path(), cache.path()));
            EXPECT_EQ(next.load(), size_t(kPictures)) << "the killed copy's pictures are not offered again";
            const CKeptPictures::SaveOutcome outcome = next.saveAll(CString());
            EXPECT_EQ(outcome.saved, size_t(kPictures));
        } else {
            ASSERT_TRUE(first.tell("save") && second.tell("save"));
            const std::optional<std::string> firstSaved = first.waitFor("saved ");
            const std::optional<std::string> secondSaved = second.waitFor("saved ");
            ASSERT_TRUE(firstSaved && secondSaved);
            EXPECT_EQ(sortedCopy({*firstSaved, *secondSaved}),
                      sortedCopy({"0 lost 0 left 0", std::to_string(kPictures) + " lost 0 left 0"}));
        }
        first.end(0);
        second.end(0);
        // Each picture once, byte for byte; nothing is left kept.
        EXPECT_EQ(entriesOf(stack), sortedCopy(names));
        std::vector<std::string> saved;
        for (const std::string& name : entriesOf(stack))
            saved.push_back(readFile(stack + "/" + name));
        EXPECT_EQ(sortedCopy(saved), sortedCopy(bytes));
        EXPECT_TRUE(filesBelow(data.path() + "/kept").empty());
        EXPECT_TRUE(filesBelow(cache.path() + "/kept").empty());
    }
}

// Records and kept files as garbage, a mistake or an attack may leave them in a kept-pictures
// folder. A record is offered only when it is one of ours and names a plain folder and a
// name inside it; nothing else makes the program write anywhere, read through a link or a
// pipe, or remove a file it did not keep.
TEST(KeptPictures, RecordsThatMayNotBeOfferedAreLeftAlone)
{
    const std::string keptName = "kept-00000000000003e8-0000abcd.jpg";
    struct Paths
    {
        std::string kept;    // the kept-pictures folder
        std::string stack;   // where a good record says the picture goes
        std::string outside; // a folder of the user's that no record may reach
    };
    // Written as the program writes them: a line break in a folder's name is escaped.
    const auto record = [](std::string folder, const std::string& name, const std::string& extension = "jpg",
                           const std::string& size = "5") {
        for (size_t at = folder.find('\n'); at != std::string::npos; at = folder.find('\n'))
            folder.replace(at, 1, "%0A");
        return "kept picture 1\nfolder=" + folder + "\nname=" + name + "\nextension=" + extension + "\nsize=" + size
             + "\n";
    };
    struct Case
    {
        const char* name;
        std::function<std::string(const Paths&)> text;
        // How the kept picture beside the record is planted.
        enum Picture { Bytes, LinkOutside, Pipe, Missing } picture = Bytes;
        bool recordIsLink = false;
        // The record and picture lie in a session folder that is a link to a folder outside.
        bool linkedSession = false;
        std::string recordName = std::string();
        size_t offered = 0;
        size_t lost = 0;
    };
    const Case cases[] = {
        {"a good record", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Bytes, false, false, "", 1},
        {"garbage", [](const Paths&) { return std::string("\x01\x02 no record \xff\n=\n"); }},
        {"no header", [&](const Paths& p) { return record(p.stack, "img_001").substr(15); }},
        {"a relative folder", [&](const Paths&) { return record("stack-from-a-record", "img_001"); }},
        {"a folder stepping out", [&](const Paths& p) { return record(p.stack + "/../outside", "img_001"); }},
        {"a name stepping out", [&](const Paths& p) { return record(p.stack, "../outside/img_001"); }},
        {"an absolute name", [&](const Paths& p) { return record(p.stack, p.outside + "/img_001"); }},
        {"an extension with a slash", [&](const Paths& p) { return record(p.stack, "img_001", "jpg/../../x"); }},
        {"a zero byte in the folder", [&](const Paths& p) { return record(p.stack + "%00x", "img_001"); }},
        {"a zero byte in the name", [&](const Paths& p) { return record(p.stack, "img_001%00x"); }},
        {"the folder said twice",
         [&](const Paths& p) { return record(p.stack, "img_001") + "folder=" + p.outside + "\n"; }},
        {"no size", [&](const Paths& p) { return record(p.stack, "img_001", "jpg", ""); }},
        {"a negative size", [&](const Paths& p) { return record(p.stack, "img_001", "jpg", "-5"); }},
        {"a record of a megabyte",
         [&](const Paths& p) { return record(p.stack, "img_001") + "note=" + std::string(1 << 20, 'x') + "\n"; }},
        {"the picture is a link outside", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::LinkOutside},
        {"the picture is a pipe", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Pipe},
        {"the record is a link", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Bytes, true},
        {"a session folder that is a link", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Bytes,
         false, true},
        {"a name not of ours", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Bytes, false, false,
         "img_001.jpg"},
        {"the picture is gone", [&](const Paths& p) { return record(p.stack, "img_001"); }, Case::Missing, false, false,
         "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const CurrentFolder here(home.path());
        // A folder's name may hold anything but a zero byte: a good record names one with a
        // line break.
        const Paths paths{home.path() + "/kept", home.path() + "/stack\nof a day", home.makeFolder("outside")};
        home.write("outside/secret", "keep out");
        const std::string name = c.recordName.empty() ? keptName : c.recordName;
        std::string folder = paths.kept;
        fs::create_directories(paths.kept);
        if (c.linkedSession) {
            folder = home.makeFolder("elsewhere");
            fs::create_directory_symlink(folder, paths.kept + "/session-00000000000000aa");
        }
        const std::string text = c.text(paths);
        if (c.recordIsLink) {
            home.write("outside/a.record", text);
            fs::create_symlink(paths.outside + "/a.record", folder + "/" + name + ".record");
        } else {
            std::ofstream(folder + "/" + name + ".record", std::ios::binary) << text;
        }
        const std::string picture = folder + "/" + name;
        if (c.picture == Case::Bytes) {
            std::ofstream(picture, std::ios::binary) << "bytes";
        } else if (c.picture == Case::LinkOutside) {
            fs::create_symlink(paths.outside + "/secret", picture);
        } else if (c.picture == Case::Pipe) {
            ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
        }
        const std::vector<std::string> planted = filesBelow(home.path() + "/kept");

        {
            CKeptPictures kept({CString(paths.kept)});
            EXPECT_EQ(kept.load(), c.offered);
            EXPECT_EQ(kept.takeLost(), c.lost);
            const CKeptPictures::SaveOutcome outcome = kept.saveAll(CString());
            EXPECT_EQ(outcome.saved, c.offered);
            EXPECT_EQ(outcome.left, 0u);
        }
        EXPECT_EQ(filesBelow(paths.outside), sortedCopy(c.recordIsLink
                                                            ? std::vector<std::string>{paths.outside + "/a.record",
                                                                                       paths.outside + "/secret"}
                                                            : std::vector<std::string>{paths.outside + "/secret"}));
        EXPECT_EQ(readFile(paths.outside + "/secret"), "keep out");
        EXPECT_FALSE(fs::exists(home.file("stack-from-a-record"))) << "a record wrote into the working folder";
        if (c.offered > 0) {
            EXPECT_EQ(filesBelow(paths.stack), std::vector<std::string>{paths.stack + "/img_001.jpg"});
            EXPECT_TRUE(filesBelow(paths.kept).empty());
        } else {
            EXPECT_FALSE(fs::exists(paths.stack));
            // What is not plainly ours stays as it was; a record whose picture is gone goes.
            EXPECT_EQ(filesBelow(paths.kept), c.lost > 0 ? std::vector<std::string>() : planted);
        }
    }
}

// A kept picture that an earlier save stored but could not let go (the run ended between
// the two) is not stored a second time; a different file under its name is left alone.
TEST(KeptPictures, PictureSavedBeforeItWasLetGoIsNotSavedTwice)
{
    struct Case
    {
        const char* name;
        std::string there;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the same bytes under its name", "kept bytes", {"img_001.jpg"}},
        {"other bytes under its name", "another picture", {"img_001(1).jpg", "img_001.jpg"}},
        {"a longer file under its name", "kept bytes and more", {"img_001(1).jpg", "img_001.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, cache, target;
        CKeptPictures(keptFolders(data.path(), cache.path()))
            .keep(memoryDownload("kept bytes"), CString(target.path()), CString("img_001"), CString("jpg"));
        target.write("img_001.jpg", c.there);
        CKeptPictures next(keptFolders(data.path(), cache.path()));
        ASSERT_EQ(next.load(), 1u);
        const CKeptPictures::SaveOutcome outcome = next.saveAll(CString());
        EXPECT_EQ(outcome.saved, 1u);
        EXPECT_EQ(outcome.left, 0u);
        EXPECT_EQ(entriesOf(target.path()), c.expected);
        EXPECT_EQ(readFile(target.file("img_001.jpg")), c.there);
        EXPECT_TRUE(filesBelow(data.path() + "/kept").empty());
        EXPECT_TRUE(filesBelow(cache.path() + "/kept").empty());
    }
}

// A kept-pictures folder on a file system that became read-only: its pictures are still
// offered and saved, though their kept copies cannot go, and a later start saving them
// again makes no second copies; a new picture is kept in the other folder, or in memory
// when there is none. The test mounts its own tmpfs in a private mount namespace (running
// itself again under unshare); it is skipped where that is not allowed.
TEST(KeptPictures, FolderOnAReadOnlyFileSystem)
{
    const char* mounted = std::getenv("QR_KEPT_TMPFS");
    if (!mounted) {
        rerunOnPrivateTmpfs({{"QR_KEPT_TMPFS", "16m"}});
        return;
    }

    const std::string kept = std::string(mounted) + "/kept";
    TempDir other, target;
    {
        CKeptPictures earlier({CString(kept)});
        earlier.keep(memoryDownload("first"), CString(target.path()), CString("img_001"), CString("jpg"));
        earlier.keep(memoryDownload("second"), CString(target.path()), CString("img_002"), CString("jpg"));
    }
    // The file system's type named: an ordinary user's mount (in a user namespace of its
    // own) cannot remount a path that mount(8) looks up by itself.
    ASSERT_EQ(std::system(("mount -t tmpfs -o remount,ro tmpfs '" + std::string(mounted) + "'").c_str()), 0);
    const std::vector<std::string> both = {"img_001.jpg", "img_002.jpg"};
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the first start" : "a later start");
        CKeptPictures next({CString(kept)});
        ASSERT_EQ(next.load(), 2u);
        const CKeptPictures::SaveOutcome outcome = next.saveAll(CString());
        EXPECT_EQ(outcome.saved, 2u);
        EXPECT_EQ(entriesOf(target.path()), both);
    }
    EXPECT_EQ(readFile(target.file("img_001.jpg")), "first");

    CKeptPictures elsewhere({CString(kept), CString(other.path() + "/kept")});
    elsewhere.keep(memoryDownload("third"), CString(target.path()), CString("img_003"), CString("jpg"));
    EXPECT_EQ(filesBelow(other.path() + "/kept").size(), 2u) << "the picture and its record";
    CKeptPictures memoryOnly({CString(kept)});
    memoryOnly.keep(memoryDownload("fourth"), CString(target.path()), CString("img_004"), CString("jpg"));
    EXPECT_EQ(memoryOnly.count(), 1u);
    EXPECT_EQ(memoryOnly.saveAll(CString()).saved, 1u);
    EXPECT_EQ(readFile(target.file("img_004.jpg")), "fourth");
}

// Where the file system refuses locks on folders (a network one may), pictures are still
// kept on disk and offered at the next start, unlocked. The refusal is made by a system
// call filter in a child run of this test.
TEST(KeptPictures, KeptAndOfferedWhereFoldersCannotBeLocked)
{
    if (!std::getenv("QR_KEPT_NO_LOCKS")) {
        ChildCopy child("", {"QR_KEPT_NO_LOCKS=1"}, "KeptPictures.KeptAndOfferedWhereFoldersCannotBeLocked");
        ASSERT_TRUE(child.started());
        const std::optional<std::string> verdict = child.waitFor("[  ");
        std::optional<std::string> passed;
        for (std::optional<std::string> line = verdict; line; line = child.waitFor("[  ")) {
            if (line->compare(0, 8, "PASSED  ") == 0 || line->compare(0, 8, "FAILED  ") == 0) {
                passed = *line;
                break;
            }
        }
        ASSERT_TRUE(passed.has_value()) << "the child said nothing";
        EXPECT_EQ(passed->compare(0, 6, "PASSED"), 0) << *passed;
        child.end(0);
        return;
    }
    // Every flock fails as a network file system's may.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);

    TempDir data, cache, target;
    {
        CKeptPictures earlier(keptFolders(data.path(), cache.path()));
        earlier.keep(memoryDownload("bytes"), CString(target.path()), CString("img_001"), CString("jpg"));
        EXPECT_EQ(filesBelow(data.path() + "/kept").size() + filesBelow(cache.path() + "/kept").size(), 2u)
            << "the picture is not on disk";
    }
    CKeptPictures next(keptFolders(data.path(), cache.path()));
    ASSERT_EQ(next.load(), 1u);
    EXPECT_EQ(next.saveAll(CString()).saved, 1u);
    EXPECT_EQ(readFile(target.file("img_001.jpg")), "bytes");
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
        auto kept = std::make_unique<CKeptPictures>(keptFolders(data.path(), cache.path()));
        kept->keep(memoryDownload("first"), CString(target.path()), CString("img_001"), CString("jpg"));
        kept->keep(memoryDownload("second"), CString(target.path()), CString("img_002"), CString("jpg"));
        std::string victim;
        for (const std::string& folder : {data.path() + "/kept", cache.path() + "/kept"})
            for (const std::string& file : filesBelow(folder))
                if (readFile(file) == "first")
                    victim = file;
        ASSERT_FALSE(victim.empty());
        if (c.cutShort)
            fs::resize_file(victim, 2);
        else
            fs::remove(victim);

        // A start finds them once the run that kept them has ended.
        if (c.foundAtStart)
            kept.reset();
        CKeptPictures next(keptFolders(data.path(), cache.path()));
        CKeptPictures& holder = c.foundAtStart ? next : *kept;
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
        EXPECT_EQ(filesBelow(c.expected).size(), 2u) << "the picture and its record";
        kept.discardAll();
        EXPECT_TRUE(entriesOf(c.expected).empty());
    }
    fs::remove_all(otherDisk);
}
