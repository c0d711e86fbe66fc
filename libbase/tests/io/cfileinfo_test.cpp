#include "io/cfileinfo.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TEST(FileInfo, PartsTable)
{
    TempFolder tmp;
    tmp.write("a/b/photo.tar.gz", "12345");
    tmp.write(".profile", "p");
    tmp.write("noext", "");
    tmp.makeFolder("a/b/dir.with.dots");
    const std::string r = tmp.path();

    struct Case {
        std::string path;
        std::string absolute, folder, base, stem, suffix, complete;
    };
    const Case cases[] = {
        {r + "/a/b/photo.tar.gz", r + "/a/b/photo.tar.gz", r + "/a/b", "photo.tar.gz", "photo", "gz", "tar.gz"},
        {r + "/a/b/", r + "/a/b", r + "/a/b", "b", "", "", ""},
        {r + "/a/b/dir.with.dots", r + "/a/b/dir.with.dots", r + "/a/b/dir.with.dots", "dir.with.dots", "", "", ""},
        {r + "/.profile", r + "/.profile", r, ".profile", "", "profile", "profile"},
        {r + "/noext", r + "/noext", r, "noext", "noext", "", ""},
        {r + "/missing/clip.mov", r + "/missing/clip.mov", r + "/missing", "clip.mov", "clip", "mov", "mov"},
        {"/topfile.txt", "/topfile.txt", "", "topfile.txt", "topfile", "txt", "txt"},
    };
    for (const Case& c : cases) {
        CFileInfo info{CString(c.path)};
        EXPECT_EQ(info.absolutePath().toStdString(), c.absolute) << c.path;
        EXPECT_EQ(info.absoluteDirPath().toStdString(), c.folder) << c.path;
        EXPECT_EQ(info.baseName().toStdString(), c.base) << c.path;
        EXPECT_EQ(info.fileName().toStdString(), c.stem) << c.path;
        EXPECT_EQ(info.suffix().toStdString(), c.suffix) << c.path;
        EXPECT_EQ(info.completeSuffix().toStdString(), c.complete) << c.path;
    }
}

TEST(FileInfo, FactsMatchStat)
{
    TempFolder tmp;
    const std::string file = tmp.write("data.bin", std::string(1234, 'z'));
    const std::string ro = tmp.write("readonly", "r");
    chmod(ro.c_str(), 0444);
    const std::string wo = tmp.write("writeonly", "w");
    chmod(wo.c_str(), 0200);
    const std::string dir = tmp.makeFolder("sub");

    struct Case {
        std::string path;
        bool exists, isDir, readable, writable;
    };
    const Case cases[] = {
        {file, true, false, true, true},
        {ro, true, false, true, false},
        {wo, true, false, false, true},
        {dir, true, true, true, true},
        {tmp.file("nothing"), false, false, false, false},
    };
    for (const Case& c : cases) {
        CFileInfo info{CString(c.path)};
        struct stat st {};
        const bool statOk = ::stat(c.path.c_str(), &st) == 0;
        EXPECT_EQ(info.exists(), c.exists) << c.path;
        EXPECT_EQ(statOk, c.exists);
        EXPECT_EQ(info.isDirectory(), c.isDir) << c.path;
        EXPECT_EQ(info.isFile(), c.exists && !c.isDir) << c.path;
        EXPECT_EQ(info.isReadable(), c.readable) << c.path;
        EXPECT_EQ(info.isWritable(), c.writable) << c.path;
        EXPECT_EQ(info.size(), statOk && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0) << c.path;
        EXPECT_EQ(info.modificationTime(), statOk ? static_cast<int64_t>(st.st_mtime) : 0) << c.path;
    }
    EXPECT_EQ(CFileInfo(CString(file)).size(), 1234);
}

TEST(FileInfo, EmptyPathAndSpecialFiles)
{
    CFileInfo empty{CString()};
    EXPECT_FALSE(empty.exists());
    EXPECT_TRUE(empty.absolutePath().isEmpty());
    EXPECT_TRUE(empty.baseName().isEmpty());

    TempFolder tmp;
    const std::string fifo = tmp.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CapturingLog log;
    CFileInfo info{CString(fifo)};
    EXPECT_TRUE(info.exists());
    EXPECT_FALSE(info.isDirectory());
    EXPECT_FALSE(info.isFile());
    EXPECT_EQ(log.count("(src/io/cfileinfo:218)"), 1u);
}
