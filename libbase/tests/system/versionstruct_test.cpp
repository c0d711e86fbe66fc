#include "system/csystemversion.h"
#include "system/versionstruct.h"

#include "support/capturinglog.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <thread>
#include <vector>

TEST(SystemVersion, NamesTable)
{
    const CString distribution = SystemVersion::distributionName();
    const std::string suffix = distribution.isEmpty() ? "" : " (" + distribution.toStdString() + ")";
    struct Case {
        int major, minor, bugFix;
        std::string name;
        bool reported;
    };
    const Case cases[] = {
        {10, 15, 7, "Linux 10.15.7", false},
        {11, 2, 0, "Linux 11.2", false},
        {6, 1, -1, "Linux 6.1", false},
        {0, 4, 0, "Linux 0.4", true},
        {-1, -1, -1, "Linux -1.-1", true},
    };
    for (const Case& c : cases) {
        CapturingLog log;
        EXPECT_EQ(SystemVersion(c.major, c.minor, c.bugFix).name().toStdString(), c.name + suffix);
        EXPECT_EQ(log.count("Assertion failed: majorNumber > 0 at CString SystemVersion::name() const ("), c.reported ? 1u : 0u);
    }
}

TEST(SystemVersion, ReleaseTextsTable)
{
    struct Case {
        const char* release;
        int major, minor, bugFix;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
        {"6.8", 6, 8, -1},
        {"4", 4, -1, -1},
        {"", -1, -1, -1},
        {"abc", -1, -1, -1},
        {nullptr, -1, -1, -1},
    };
    for (const Case& c : cases) {
        const SystemVersion v = SystemVersion::fromRelease(c.release);
        EXPECT_EQ(v.majorNumber, c.major) << (c.release ? c.release : "null");
        EXPECT_EQ(v.minorNumber, c.minor);
        EXPECT_EQ(v.bugFixNumber, c.bugFix);
    }
}

TEST(SystemVersion, RunningSystemIsQueriedOnce)
{
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    const SystemVersion expected = SystemVersion::fromRelease(info.release);

    std::vector<const SystemVersion*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &CSystemVersion::version(); });
    for (auto& t : threads)
        t.join();
    for (const SystemVersion* v : seen)
        EXPECT_EQ(v, seen[0]);
    EXPECT_EQ(seen[0]->majorNumber, expected.majorNumber);
    EXPECT_EQ(seen[0]->minorNumber, expected.minorNumber);
    EXPECT_GT(seen[0]->majorNumber, 0);
    EXPECT_TRUE(CSystemVersion::isX64());
}

TEST(SystemVersion, DistributionNameFromOsRelease)
{
    TempFolder tmp;
    const std::string quoted = tmp.write("quoted", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    const std::string plain = tmp.write("plain", "ID=arch\nPRETTY_NAME=Arch\n");
    const std::string none = tmp.write("none", "ID=x\n");
    EXPECT_EQ(SystemVersion::distributionName(quoted.c_str()).toStdString(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(SystemVersion::distributionName(plain.c_str()).toStdString(), "Arch");
    EXPECT_TRUE(SystemVersion::distributionName(none.c_str()).isEmpty());
    EXPECT_TRUE(SystemVersion::distributionName(tmp.file("missing").c_str()).isEmpty());
}
