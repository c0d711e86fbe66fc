#include "io/filesystem/cfilesystem.h"

#include <gtest/gtest.h>

#include <string>

#include "io/cdir.h"
#include "io/cfileinfo.h"
#include "io/ciodevice.h"
#include "support/tempfolder.h"

namespace {

std::string readDevice(CIODevice& device)
{
    const CByteArray bytes = device.readAll();
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

TEST(FileSystemDisk, RootAndRelativePaths)
{
    TempFolder tmp;
    tmp.write("root/sub/file.txt", "disk bytes");
    const std::string outside = tmp.write("secret.txt", "outside");
    CFileSystem fs;
    EXPECT_FALSE(fs.setPath(CString(tmp.file("root/sub/file.txt"))));
    EXPECT_TRUE(fs.path().isEmpty());
    ASSERT_TRUE(fs.setPath(CString(tmp.file("root"))));
    EXPECT_EQ(fs.path().toStdString(), tmp.file("root"));

    const auto file = fs.openFile(CString("sub/file.txt"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readDevice(*file), "disk bytes");
    EXPECT_EQ(fs.openFile(CString("sub/missing.txt")), nullptr);
    EXPECT_TRUE(fs.fileInfo(CString("sub/file.txt"))->isFile());
    EXPECT_TRUE(fs.dir(CString("sub"))->exists());
    EXPECT_TRUE(fs.fileInfo(CString("sub/../sub/file.txt"))->exists());

    // Relative paths do not climb out of the root.
    EXPECT_EQ(fs.openFile(CString("../secret.txt")), nullptr);
    EXPECT_EQ(fs.openFile(CString("sub/../../secret.txt")), nullptr);
    EXPECT_FALSE(fs.fileInfo(CString("../secret.txt"))->exists());
    EXPECT_FALSE(fs.dir(CString(".."))->exists());
    EXPECT_FALSE(fs.setPath(CString(outside)));
}

} // namespace
