#include "zqutils.h"
#include "zqutils_p.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ZQUtils, AvailableMemoryFromMeminfo)
{
    struct Case {
        const char* name;
        const char* text;
        uint64_t total;
        uint64_t expect;
    } cases[] = {
        {"active and unevictable taken off", "MemTotal: 16384000 kB\nActive:  2097152 kB\nActive(anon): 5 kB\n"
                                             "Unevictable: 1048576 kB\n", 16000, 16000 - 2048 - 1024},
        {"each count shifted on its own", "Active: 1023 kB\nUnevictable: 1023 kB\n", 100, 100},
        {"more used than there is", "Active: 99999999 kB\nUnevictable: 0 kB\n", 100, 0},
        {"no unevictable line", "Active: 1024 kB\n", 100, 0},
        {"only the bracketed forms", "Active(anon): 1024 kB\nUnevictable: 0 kB\n", 100, 0},
        {"not a number", "Active: lots kB\nUnevictable: 0 kB\n", 100, 0},
        {"overflowing number", "Active: 99999999999999999999999 kB\nUnevictable: 0 kB\n", 100, 0},
        {"empty", "", 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZQAvailableFromMeminfo(c.text, c.total), c.expect) << c.name;
}

TEST(ZQUtils, MachineQueries)
{
    const uint64_t bytes = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(TotalPhysicalMemory(), bytes >> 20);
    EXPECT_GT(PhysicalMemoryAvailable(), 0u);
    EXPECT_LE(PhysicalMemoryAvailable(), TotalPhysicalMemory());
    EXPECT_TRUE(CpuModelName().empty());
}

TEST(ZQUtils, InterpolationThroughSixPoints)
{
    EXPECT_DOUBLE_EQ(Interpolation(2, 3, 1, 4, 1, 5, 9), 4);
    EXPECT_DOUBLE_EQ(Interpolation(2.5, 0, 1, 2, 3, 4, 5), 2.5);
    const double nodes[] = {3, 1, 4, 1, 5, 9};
    for (int x = 0; x <= 5; ++x)
        EXPECT_NEAR(Interpolation(x, 3, 1, 4, 1, 5, 9), nodes[x], 1e-12) << x;
    // A quintic is reproduced exactly between and beyond the nodes: y = x^5 - 2x.
    auto f = [](double x) { return x * x * x * x * x - 2 * x; };
    for (double x : {0.5, 3.25, -1.0, 6.5})
        EXPECT_NEAR(Interpolation(x, f(0), f(1), f(2), f(3), f(4), f(5)), f(x), 1e-9) << x;
}
