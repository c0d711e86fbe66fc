#include "io/cmemorydevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
std::string str(const CByteArrayRef& a)
{
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}
} // namespace

TEST(MemoryDevice, OpenTruncatesOnlyAfterClose)
{
    CByteArray bytes("hello", 5);
    CMemoryDevice dev(&bytes);
    EXPECT_EQ(dev.deviceType(), 2);
    EXPECT_TRUE(dev.isOpen());
    EXPECT_TRUE(dev.open(CIODevice::WriteOnly));
    EXPECT_EQ(bytes.getSize(), 5u) << "already open: no truncation";
    dev.close();
    EXPECT_FALSE(dev.isOpen());
    EXPECT_TRUE(dev.open(CIODevice::WriteOnly));
    EXPECT_EQ(bytes.getSize(), 0u);

    CByteArray other("abc", 3);
    CMemoryDevice reader(&other);
    char c;
    reader.read(&c, 1);
    reader.close();
    EXPECT_TRUE(reader.open(CIODevice::ReadOnly));
    EXPECT_EQ(reader.pos(), 0) << "reopening rewinds";
    EXPECT_EQ(other.getSize(), 3u);
}

TEST(MemoryDevice, WriteGrowsAndSeekClamps)
{
    CByteArray bytes("abcde", 5);
    CMemoryDevice dev(&bytes);
    EXPECT_EQ(dev.seek(3), 0);
    EXPECT_EQ(dev.write("WXYZ", 4), 4);
    EXPECT_EQ(bytes.getSize(), 7u);
    EXPECT_EQ(dev.pos(), 7);
    EXPECT_EQ(str(bytes), "abcWXYZ");
    EXPECT_EQ(dev.write("q", 0), 0);

    CByteArray ten(nullptr, 10);
    CMemoryDevice d10(&ten);
    d10.seek(100);
    EXPECT_EQ(d10.pos(), 10);
    EXPECT_EQ(d10.size(), 10u);
}

TEST(MemoryDevice, WritingDoesNotDisturbSharedCopies)
{
    CByteArray bytes("abc", 3);
    const CByteArray copy = bytes;
    CMemoryDevice dev(&bytes);
    dev.write("X", 1);
    EXPECT_EQ(str(bytes), "Xbc");
    EXPECT_EQ(str(copy), "abc");
}

TEST(MemoryDevice, ReadCutsAtEndAndViewsAreReadOnly)
{
    const char raw[] = "0123456789";
    CByteArrayRef view(raw, 10);
    CMemoryDevice dev(&view);
    char buf[8] = {};
    EXPECT_EQ(dev.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    dev.seek(8);
    EXPECT_EQ(dev.read(buf, 8), 2);
    EXPECT_EQ(dev.read(buf, 8), 0);
    EXPECT_EQ(dev.read(buf, 0), 0);
    dev.seek(0);
    EXPECT_EQ(dev.write("xx", 2), 0) << "a plain view cannot be written";
    dev.close();
    EXPECT_FALSE(dev.open(CIODevice::WriteOnly));
    EXPECT_FALSE(dev.isOpen());

    CMemoryDevice none(nullptr);
    EXPECT_EQ(none.read(buf, 4), 0);
    EXPECT_EQ(none.write("a", 1), 0);
    EXPECT_EQ(none.size(), 0u);
}

TEST(MemoryDevice, ReadByteArrayAndTheRest)
{
    CByteArray bytes("abcdefghij", 10);
    CMemoryDevice dev(&bytes);
    dev.seek(5);
    EXPECT_EQ(dev.readByteArray(10).getSize(), 0u);
    EXPECT_EQ(dev.pos(), 5) << "a refused read consumes nothing";
    EXPECT_EQ(str(dev.readTheRest()), "fghij");
    EXPECT_EQ(str(dev.readAll()), "abcdefghij");
    dev.close();
    EXPECT_EQ(dev.readAll().getSize(), 0u);
}
