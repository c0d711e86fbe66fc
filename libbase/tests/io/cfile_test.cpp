#include "io/cfile.h"
#include "io/ctemporaryfile.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string str(const CByteArray& a)
{
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}
} // namespace

TEST(File, OpenModesTable)
{
    TempFolder tmp;
    struct Case {
        const char* name;
        bool exists;
        unsigned int mode;
        bool opens;
        int error;
        bool createsFile;
    };
    const Case cases[] = {
        {"missing-rw", false, CIODevice::ReadWrite, true, 0, true},
        {"missing-r", false, CIODevice::ReadOnly, false, ENOENT, false},
        {"missing-w", false, CIODevice::WriteOnly, true, 0, true},
        {"existing-r", true, CIODevice::ReadOnly, true, 0, true},
        {"existing-rw", true, CIODevice::ReadWrite, true, 0, true},
        {"neither", true, 0, false, EINVAL, true},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.file(c.name);
        if (c.exists)
            tmp.write(c.name, "content");
        CFile f{CString(path)};
        EXPECT_EQ(f.open(c.mode), c.opens) << c.name;
        EXPECT_EQ(f.isOpen(), c.opens) << c.name;
        EXPECT_EQ(f.errorCode(), c.error) << c.name;
        EXPECT_EQ(f.errorString().toStdString(), c.error ? std::string(strerror(c.error)) : std::string()) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.createsFile) << c.name;
    }
}

TEST(File, SecondOpenFailsAndKeepsFileOpen)
{
    TempFolder tmp;
    CFile f{CString(tmp.file("f"))};
    ASSERT_TRUE(f.open(CIODevice::ReadWrite));
    EXPECT_FALSE(f.open(CIODevice::ReadOnly));
    EXPECT_TRUE(f.isOpen());
    CFile unnamed;
    EXPECT_FALSE(unnamed.open(CIODevice::ReadWrite));
}

TEST(File, ConstructorWithModeReportsFailure)
{
    TempFolder tmp;
    CapturingLog log;
    CFile f(CString(tmp.file("none")), CIODevice::ReadOnly);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(log.count("Assertion failed: open(mode) at CFile::CFile(const CString"), 1u);
    EXPECT_EQ(log.count(", CIODevice::FileOpenMode) (src/io/cfile:27)"), 1u);
}

TEST(File, WriteReadSeekSizeAndShortRead)
{
    TempFolder tmp;
    CFile f{CString(tmp.file("rw"))};
    ASSERT_TRUE(f.open(CIODevice::ReadWrite));
    EXPECT_EQ(f.write("hello world", 11), 11);
    EXPECT_EQ(f.pos(), 11);
    EXPECT_EQ(f.seek(6), 0);
    EXPECT_EQ(f.size(), 11u);
    EXPECT_EQ(f.pos(), 6) << "size leaves the position where it was";
    char buf[16] = {};
    EXPECT_EQ(f.read(buf, 10), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f.readByteArray(1).getSize(), 0u);

    f.seek(0);
    f.seek(3);
    EXPECT_EQ(str(f.readAll()), "hello world") << "readAll starts at 0 whatever the position";
    f.seek(6);
    EXPECT_EQ(str(f.readTheRest()), "world");
    f.seek(6);
    EXPECT_EQ(f.readByteArray(10).getSize(), 0u) << "fewer bytes than asked gives an empty array";
    f.flush();
    f.close();
    EXPECT_EQ(slurp(tmp.file("rw")), "hello world");

    CFile closed{CString(tmp.file("rw"))};
    EXPECT_EQ(closed.read(buf, 1), 0);
    EXPECT_EQ(closed.write("x", 1), 0);
    EXPECT_EQ(closed.seek(0), -3);
    EXPECT_EQ(closed.pos(), -1);
    EXPECT_EQ(closed.size(), 0u);
    EXPECT_EQ(closed.readAll().getSize(), 0u);
}

TEST(File, ExistsRemoveRename)
{
    TempFolder tmp;
    CFile f{CString(tmp.write("old", "abc"))};
    EXPECT_TRUE(f.exists());
    EXPECT_TRUE(f.rename(CString(tmp.file("new"))));
    EXPECT_EQ(f.fileName().toStdString(), tmp.file("new"));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("old")));
    EXPECT_EQ(slurp(tmp.file("new")), "abc");
    EXPECT_TRUE(f.remove());
    EXPECT_FALSE(f.exists());

    CapturingLog log;
    EXPECT_FALSE(f.remove());
    EXPECT_EQ(f.errorCode(), ENOENT);
    EXPECT_EQ(log.count("CFile::remove Error removing file " + tmp.file("new") + " : " + std::string(strerror(ENOENT))), 1u);
    EXPECT_FALSE(f.rename(CString(tmp.file("other"))));
    EXPECT_EQ(log.count("CFile::rename Error renaming " + tmp.file("new") + " to " + tmp.file("other")), 1u);
    EXPECT_EQ(f.fileName().toStdString(), tmp.file("new"));
    EXPECT_FALSE(f.rename(CString()));
}

TEST(File, SetFileNameIgnoredWhileOpen)
{
    TempFolder tmp;
    CFile f{CString(tmp.file("a"))};
    f.setFileName(CString(tmp.file("b")));
    EXPECT_EQ(f.fileName().toStdString(), tmp.file("b"));
    ASSERT_TRUE(f.open(CIODevice::ReadWrite));
    f.setFileName(CString(tmp.file("c")));
    EXPECT_EQ(f.fileName().toStdString(), tmp.file("b"));
}

TEST(File, MapIsBoundedAndReportsFailureAsNull)
{
    TempFolder tmp;
    std::string content(10000, 'a');
    content[5000] = 'Z';
    content[9999] = 'E';
    CFile f{CString(tmp.write("m", content))};
    EXPECT_EQ(f.map(0, 0), nullptr) << "closed";
    ASSERT_TRUE(f.open(CIODevice::ReadOnly));

    unsigned char* whole = f.map(0, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[5000], 'Z');
    EXPECT_EQ(whole[9999], 'E');
    EXPECT_TRUE(f.unmap(whole));

    // An unaligned offset gives the address of that byte; the mapping ends at the end of the file.
    unsigned char* part = f.map(5000, 0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part[0], 'Z');
    EXPECT_EQ(part[4999], 'E');
    EXPECT_TRUE(f.unmap(part));

    unsigned char* small = f.map(5000, 10);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small[0], 'Z');
    EXPECT_TRUE(f.unmap(small));

    EXPECT_EQ(f.map(10000, 0), nullptr) << "offset at the end";
    EXPECT_EQ(f.errorCode(), EINVAL);
    EXPECT_EQ(f.map(-1, 0), nullptr);

    CFile empty{CString(tmp.write("empty", ""))};
    ASSERT_TRUE(empty.open(CIODevice::ReadOnly));
    EXPECT_EQ(empty.map(0, 0), nullptr);
}

TEST(File, MapWritableWritesThrough)
{
    TempFolder tmp;
    CFile f{CString(tmp.write("w", "abcd"))};
    ASSERT_TRUE(f.open(CIODevice::ReadWrite));
    unsigned char* p = f.map(0, 0);
    ASSERT_NE(p, nullptr);
    p[1] = 'X';
    EXPECT_TRUE(f.unmap(p));
    f.close();
    EXPECT_EQ(slurp(tmp.file("w")), "aXcd");
}

TEST(TemporaryFile, NamesAreSequentialExclusiveAndPrivate)
{
    TempFolder tmp;
    tmp.write("ZqTmp0000.tmp", "");
    tmp.write("ZqTmp0001.tmp", "");
    {
        CTemporaryFile t{CString(tmp.path())};
        EXPECT_EQ(t.fileName().toStdString(), tmp.file("ZqTmp0002.tmp"));
        EXPECT_TRUE(t.isOpen());
        EXPECT_TRUE(t.isTemporary());
        struct stat st {};
        ASSERT_EQ(::stat(tmp.file("ZqTmp0002.tmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(t.write("data", 4), 4);

        // A name taken by a link is skipped, never opened through the link.
        std::filesystem::create_symlink(tmp.file("target"), tmp.file("ZqTmp0003.tmp"));
        CTemporaryFile u{CString(tmp.path() + "/")};
        EXPECT_EQ(u.fileName().toStdString(), tmp.file("ZqTmp0004.tmp"));
        EXPECT_FALSE(std::filesystem::exists(tmp.file("target")));
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.file("ZqTmp0002.tmp")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("ZqTmp0004.tmp")));
    EXPECT_TRUE(std::filesystem::exists(tmp.file("ZqTmp0001.tmp")));
}

TEST(TemporaryFile, PersistentSurvivesAndMissingFolderFails)
{
    TempFolder tmp;
    std::string name;
    {
        CTemporaryFile t{CString(tmp.path())};
        t.write("keep", 4);
        t.makePersistent();
        EXPECT_FALSE(t.isTemporary());
        name = t.fileName().toStdString();
    }
    EXPECT_EQ(slurp(name), "keep");

    CTemporaryFile missing{CString(tmp.file("no/such"))};
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.fileName().toStdString(), tmp.file("no/such/ZqTmp0000.tmp"));
    EXPECT_EQ(missing.errorCode(), ENOENT);

    {
        CTemporaryFile later{CString(tmp.path()), false};
        EXPECT_FALSE(later.isOpen());
        EXPECT_TRUE(later.open(CIODevice::ReadWrite));
    }
}

namespace {

// The descriptors of this process open on a file of `folder` that has no name left.
int unnamedFilesOpenIn(const std::string& folder)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        struct stat st {};
        if (target.rfind(folder + "/", 0) == 0 && ::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_nlink == 0)
            ++count;
    }
    return count;
}

} // namespace

// A private record read only through its descriptor has no name in its folder, reads back
// what was written, and leaves nothing when the object goes or the process is killed.
TEST(TemporaryFile, UnnamedFileHasNoNameAndLeavesNothing)
{
    TempFolder tmp;
    const std::string folder = tmp.makeFolder("records");
    {
        CTemporaryFile record(CTemporaryFile::Unnamed{}, CString(folder));
        ASSERT_TRUE(record.isOpen()) << record.errorString().toStdString();
        EXPECT_TRUE(record.fileName().isEmpty());
        ASSERT_EQ(record.write("IMG\0pixels", 10), 10);
        record.flush();
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no name while it is open";
        EXPECT_EQ(unnamedFilesOpenIn(folder), 1);
        ASSERT_EQ(record.seek(0), 0);
        char back[10] = {};
        ASSERT_EQ(record.read(back, 10), 10);
        EXPECT_EQ(std::string(back, 10), std::string("IMG\0pixels", 10));
    }
    EXPECT_EQ(unnamedFilesOpenIn(folder), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTemporaryFile record(CTemporaryFile::Unnamed{}, CString(folder));
        record.write("data", 4);
        record.flush();
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a killed process left its record";

    CTemporaryFile missing(CTemporaryFile::Unnamed{}, CString(tmp.file("no/such")));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.errorCode(), ENOENT);
}

TEST(TemporaryFile, DefaultFolderFollowsTmpdir)
{
    TempFolder tmp;
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    {
        CTemporaryFile t;
        EXPECT_EQ(t.fileName().toStdString(), tmp.file("ZqTmp0000.tmp"));
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
