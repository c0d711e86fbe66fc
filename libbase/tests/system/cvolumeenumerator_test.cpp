#include "system/cvolumeenumerator.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

TEST(Volumes, ListedFromTheMountTable)
{
    TempFolder tmp;
    const std::string space = tmp.makeFolder("with space");
    const std::string table = tmp.write("mounts",
        "proc /proc proc rw 0 0\n"
        "/dev/sda1 " + tmp.path() + " ext4 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 " + tmp.path() + "/with\\040space vfat rw 0 0\n"
        "/dev/sdc1 " + tmp.path() + "/gone ext4 rw 0 0\n"
        "/dev/sda1 " + tmp.path() + " ext4 rw 0 0\n");

    CapturingLog log;
    const auto volumes = CVolumeEnumerator::listVolumes(table.c_str());
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].path.toStdString(), tmp.path());
    EXPECT_EQ(volumes[0].name.toStdString(), std::filesystem::path(tmp.path()).filename().string());
    EXPECT_TRUE(volumes[0].reserved.isEmpty());
    EXPECT_TRUE(volumes[0].valid);
    struct statvfs st {};
    ASSERT_EQ(statvfs(tmp.path().c_str(), &st), 0);
    EXPECT_EQ(volumes[0].totalSize, static_cast<uint64_t>(st.f_blocks) * st.f_bsize);
    EXPECT_GT(volumes[0].totalSize, 0u);
    EXPECT_EQ(volumes[1].path.toStdString(), space);
    EXPECT_EQ(volumes[1].name.toStdString(), "with space");
    // A mount point that cannot be queried is still listed, with sizes 0.
    EXPECT_EQ(volumes[2].name.toStdString(), "gone");
    EXPECT_EQ(volumes[2].totalSize, 0u);
    EXPECT_EQ(volumes[2].availableSize, 0u);
    EXPECT_EQ(log.count("Error occurred while calling statvfs64:"), 1u);

    EXPECT_FALSE(CVolumeEnumerator::listVolumes().empty()) << "the running system has at least its root";
    EXPECT_TRUE(CVolumeEnumerator::listVolumes(tmp.file("no-table").c_str()).empty());
}

TEST(Volumes, QueryOfAMissingPathIsZeroAndLogged)
{
    CapturingLog log;
    const struct statvfs record = volumeInfoForPath(CString("/qr/does/not/exist"));
    EXPECT_EQ(record.f_blocks, 0u);
    EXPECT_EQ(record.f_bsize, 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string("volumeInfoForPath Error occurred while calling statvfs64:\n ") +
                                  std::string(strerror(ENOENT)));

    const struct statvfs root = volumeInfoForPath(CString("/"));
    EXPECT_GT(root.f_blocks, 0u);
}
