#include <gtest/gtest.h>

#include "cusb.h"

TEST(CUsbPack, LittleEndianReadsAndWrites)
{
    const unsigned char bytes[] = {0x34, 0x12, 0x78, 0x56, 0xF0, 0xDE, 0xBC, 0x9A, 0x55};
    EXPECT_EQ(CUsb::dtoh16a(bytes), 0x1234);
    EXPECT_EQ(CUsb::dtoh32a(bytes), 0x56781234u);
    EXPECT_EQ(CUsb::dtoh64a(bytes), 0x9ABCDEF056781234ull);
    // Unaligned pointers read the same way.
    EXPECT_EQ(CUsb::dtoh16a(bytes + 1), 0x7812);
    EXPECT_EQ(CUsb::dtoh64a(nullptr), 0u);

    unsigned char out[8] = {};
    CUsb::htod16a(out + 1, 0xBEEF);
    EXPECT_EQ(out[1], 0xEF);
    EXPECT_EQ(out[2], 0xBE);
    CUsb::htod32a(out, 0x01020304);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
    EXPECT_EQ(CUsb::dtoh16(CUsb::htod16(0xA1B2)), 0xA1B2);
    EXPECT_EQ(CUsb::dtoh32(CUsb::htod32(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(CUsbPack, CursorsMoveByTheWidthAndSignedReadsExtend)
{
    unsigned char buffer[32] = {};
    unsigned char* w = buffer;
    USBWriteShort(&w, -2);
    USBWriteUnsignedShort(&w, 0xFFFE);
    USBWriteInt(&w, -5);
    USBWriteUnsignedInt(&w, 0xFFFFFFFBu);
    USBWriteLongLong(&w, -7);
    USBWriteUnsignedLongLong(&w, 0x0102030405060708ull);
    EXPECT_EQ(w - buffer, 2 + 2 + 4 + 4 + 8 + 8);

    unsigned char* r = buffer;
    EXPECT_EQ(USBReadShort(&r), -2);
    const unsigned char* cr = r;
    EXPECT_EQ(USBReadUnsignedShort(&cr), 0xFFFE);
    r = const_cast<unsigned char*>(cr);
    EXPECT_EQ(USBReadInt(&r), -5);
    cr = r;
    EXPECT_EQ(USBReadUnsignedInt(&cr), 0xFFFFFFFBu);
    r = const_cast<unsigned char*>(cr);
    EXPECT_EQ(USBReadLongLong(&r), -7);
    EXPECT_EQ(USBReadUnsignedLongLong(&r), 0x0102030405060708ull);
    EXPECT_EQ(r, w);
}
