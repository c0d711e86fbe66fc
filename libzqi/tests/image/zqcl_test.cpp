#include "zqcl.h"
#include "zqimage.h"

#include <gtest/gtest.h>

TEST(ZQCL, NoDeviceAndNoSideEffects)
{
    EXPECT_FALSE(ZQCL::IsAvailable());
    std::vector<ZQCLDeviceInfo> devices{{"kept"}};
    EXPECT_FALSE(ZQCL::GetAvailableDevices(devices, true));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "kept");
    EXPECT_FALSE(ZQCL::ChooseDevice("any"));
    EXPECT_EQ(ZQCL::GetLocalMemSize(), 0u);
    EXPECT_EQ(ZQCL::GetWorkGroupSz1D(), 0u);
    double a = 1.5, b = 2.5;
    EXPECT_FALSE(ZQCL::TestStackingPerformance(&a, &b));
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 2.5);

    ZQImage image;
    image.Create(4, 3, ZQIDF_RGB8, true);
    EXPECT_EQ(ZQCL::CreateCLImage(&image), nullptr);
    std::vector<unsigned int> counts{7};
    EXPECT_FALSE(ZQCL::GetHistogram(&image, 256, counts));
    EXPECT_EQ(counts, std::vector<unsigned int>{7});
    EXPECT_FALSE(ZQCL::ChangeBrightness(&image, 2.0));
    EXPECT_EQ(ZQCL::CalculateTotalBrightness(&image, ZQRectT<int>(0, 0, 4, 3), 0, 0), 0.0);
    EXPECT_TRUE(image.m_data == nullptr && image.m_width == 4); // not even given a buffer

    // The image's GPU bookkeeping: a GPU read lock makes no GPU copy, the CPU copy stays current.
    ASSERT_TRUE(image.LockData(ZQDataLock::Gpu | ZQDataLock::Read, 360000.0));
    EXPECT_EQ(image.GetCLImage(), nullptr);
    EXPECT_EQ(image.m_syncState, 2);
    image.UnlockData(ZQDataLock::Gpu | ZQDataLock::Read);
    EXPECT_TRUE(image.UpdateCPUCopy());
}
