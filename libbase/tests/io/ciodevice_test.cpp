#include "io/ciodevice.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A device of any size whose reads only record their counts (the bytes are never touched,
// so a multi-gigabyte read costs address space, not memory).
class HugeDevice : public CIODevice
{
public:
    explicit HugeDevice(uint64_t size) : m_size(size) {}
    bool isOpen() const override { return true; }
    int read(void*, int count) override
    {
        counts.push_back(count);
        const uint64_t left = m_size - static_cast<uint64_t>(m_pos);
        const int moved = static_cast<uint64_t>(count) > left ? static_cast<int>(left) : count;
        m_pos += moved;
        return moved;
    }
    int seek(int64_t position) override
    {
        m_pos = position;
        return 0;
    }
    int64_t pos() const override { return m_pos; }
    uint64_t size() const override { return m_size; }

    std::vector<int> counts;

private:
    uint64_t m_size;
    int64_t m_pos = 0;
};

} // namespace

TEST(IODevice, BaseDeviceDoesNothing)
{
    CIODevice base;
    char b;
    EXPECT_EQ(base.deviceType(), 0);
    EXPECT_FALSE(base.open(CIODevice::ReadOnly));
    EXPECT_FALSE(base.isOpen());
    EXPECT_EQ(base.write(&b, 1), -3);
    EXPECT_EQ(base.read(&b, 1), -3);
    EXPECT_EQ(base.seek(0), -3);
    EXPECT_EQ(base.pos(), 0);
    EXPECT_EQ(base.size(), 0u);
    EXPECT_TRUE(base.readAll().isEmpty());
    EXPECT_TRUE(base.readTheRest().isEmpty());
}

TEST(IODevice, ReadAllOfFourGibibytesAndMore)
{
    const uint64_t size = (1ull << 32) + 16;
    HugeDevice dev(size);
    dev.seek(100);
    const CByteArray all = dev.readAll();
    EXPECT_EQ(all.getSize(), size) << "the size is not cut to 32 bits";
    ASSERT_GE(dev.counts.size(), 3u);
    uint64_t total = 0;
    for (int c : dev.counts) {
        EXPECT_GT(c, 0);
        total += static_cast<uint64_t>(c);
    }
    EXPECT_EQ(total, size) << "one device call moves less than 2 GiB, so the read is split";
}

TEST(IODevice, ReadByteArrayNeverAllocatesBeyondTheData)
{
    HugeDevice dev(10);
    EXPECT_TRUE(dev.readByteArray(SIZE_MAX).isEmpty());
    EXPECT_TRUE(dev.readByteArray(11).isEmpty());
    EXPECT_TRUE(dev.counts.empty()) << "nothing was read for a request larger than the data";
    EXPECT_EQ(dev.readByteArray(10).getSize(), 10u);
}
