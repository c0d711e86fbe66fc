#include "io/exclusivefile.h"

#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace exclusivefiletest {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Opened
{
    explicit Opened(int descriptor) : fd(descriptor) {}
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};


// A fresh name is prefix, digits, suffix; the file is new, opened as asked, never inherited
// by a started program, with the mode asked for.
TEST(ExclusiveFile, MakesANewFileUnderTheNameAndModeAsked)
{
    struct Case
    {
        const char* prefix;
        const char* suffix;
        int digits;
        int access;
        mode_t mode;
    };
    const Case cases[] = {
        {".qrdownload-", "", 16, O_RDWR, 0600},
        {"kept-0123-", ".jpg", 8, O_WRONLY, 0600},
        {"", ".x", 1, O_WRONLY, 0640},
    };
    const mode_t mask = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        TempFolder tmp;
        const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        const Opened folder(dir);
        const exclusivefile::Created made = exclusivefile::create(dir, c.prefix, c.suffix, c.access, c.mode, c.digits);
        const Opened file(made.fd);
        ASSERT_GE(made.fd, 0) << std::strerror(made.error);
        EXPECT_EQ(made.error, 0);

        const std::string prefix = c.prefix;
        const std::string suffix = c.suffix;
        ASSERT_EQ(made.name.size(), prefix.size() + size_t(c.digits) + suffix.size()) << made.name;
        EXPECT_EQ(made.name.substr(0, prefix.size()), prefix);
        EXPECT_EQ(made.name.substr(made.name.size() - suffix.size()), suffix);
        const std::string digits = made.name.substr(prefix.size(), size_t(c.digits));
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;

        struct stat st {};
        ASSERT_EQ(::stat(tmp.file(made.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // The umask of 077 leaves no bit for others; the file gets exactly what is left.
        EXPECT_EQ(st.st_mode & 0777, c.mode & ~mode_t(077));
        EXPECT_EQ(::fcntl(made.fd, F_GETFL) & O_ACCMODE, c.access);
        EXPECT_NE(::fcntl(made.fd, F_GETFD) & FD_CLOEXEC, 0);
        ASSERT_EQ(::write(made.fd, "ab", 2), 2);
        EXPECT_EQ(slurp(tmp.file(made.name)), "ab");
    }
    ::umask(mask);
}

// With one digit there are 16 names. Names already taken, by files or by links (one that
// points at a file, one that points where nothing is yet), are never opened nor written
// through: a free name is found among them, and with none free the answer is EEXIST.
TEST(ExclusiveFile, NeverOpensATakenNameNorFollowsALink)
{
    struct Case
    {
        const char* name;
        int taken;
        bool links;
        bool made;
    };
    const Case cases[] = {
        {"half taken by files", 8, false, true},
        {"half taken by links", 8, true, true},
        {"all taken by files", 16, false, false},
        {"all taken by links", 16, true, false},
    };
    const std::string hex = "0123456789abcdef";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string victim = tmp.write("victim", "keep");
        const std::string folder = tmp.makeFolder("f");
        for (int n = 0; n < c.taken; ++n) {
            const std::string name = folder + "/t-" + hex[size_t(n)];
            if (!c.links) {
                std::ofstream(name) << "old";
            } else {
                // Every other link dangles: creating through it would make its target.
                const std::string target = n % 2 ? victim : tmp.file("made-" + std::to_string(n));
                ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
            }
        }

        // Relative to the current folder, the prefix carrying the folder's path.
        const exclusivefile::Created made = exclusivefile::create(AT_FDCWD, folder + "/t-", "", O_WRONLY, 0600, 1);
        const Opened file(made.fd);
        if (c.made) {
            ASSERT_GE(made.fd, 0) << std::strerror(made.error);
            const size_t taken = hex.find(made.name.back());
            EXPECT_GE(taken, size_t(c.taken)) << made.name << " was already there";
            EXPECT_FALSE(fs::is_symlink(made.name));
        } else {
            EXPECT_EQ(made.fd, -1);
            EXPECT_EQ(made.error, EEXIST);
        }
        EXPECT_EQ(slurp(victim), "keep");
        for (int n = 0; n < c.taken; ++n) {
            EXPECT_FALSE(fs::exists(tmp.file("made-" + std::to_string(n)))) << "created through a link";
            if (!c.links) {
                EXPECT_EQ(slurp(folder + "/t-" + hex[size_t(n)]), "old");
            }
        }
    }
}

// A folder that cannot take the file ends the attempt with the system's reason.
TEST(ExclusiveFile, AFolderThatCannotTakeItGivesItsReason)
{
    TempFolder tmp;
    const std::string file = tmp.write("plain", "x");
    struct Case
    {
        std::string prefix;
        int error;
    };
    const Case cases[] = {
        {tmp.file("missing/a-"), ENOENT},
        {file + "/a-", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const exclusivefile::Created made = exclusivefile::create(AT_FDCWD, c.prefix, "", O_WRONLY, 0600);
        EXPECT_EQ(made.fd, -1);
        EXPECT_EQ(made.error, c.error);
    }
}

} // namespace exclusivefiletest
