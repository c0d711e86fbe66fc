#include "cexiv.h"

#include "core/cbytearray.h"
#include "core/zqerrors.h"
#include "core/zqvariant.h"
#include "io/cmemorydevice.h"
#include "support/imagetools.h"
#include "zqimagefile.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class ExivTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"convert", "exiv2"}) {
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        ASSERT_TRUE(run("convert -size 32x24 gradient:red-blue " + jpg));
    }
    std::string exifValue(const std::string& file, const std::string& key)
    {
        std::string v = output("exiv2 -q -K " + key + " -Pv " + file);
        while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
            v.pop_back();
        return v;
    }
    TempDir dir;
    std::string jpg = dir.path("photo.jpg");
};

} // namespace

TEST_F(ExivTest, OrientationWrittenByTheExiv2Tool)
{
    CExiv none;
    EXPECT_FALSE(none.load(CString(jpg))); // no EXIF yet
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.getImageOrientation(), 0);

    for (int orientation : {3, 6, 8}) {
        SCOPED_TRACE(orientation);
        ASSERT_TRUE(run("exiv2 -M\"set Exif.Image.Orientation Short " + std::to_string(orientation) + "\" " + jpg));
        CExiv fromPath;
        ASSERT_TRUE(fromPath.load(CString(jpg)));
        EXPECT_EQ(fromPath.getImageOrientation(), orientation);

        const std::vector<uint8_t> bytes = readFile(jpg);
        CByteArray data(bytes.data(), bytes.size());
        CExiv fromBytes;
        ASSERT_TRUE(fromBytes.load(data));
        EXPECT_EQ(fromBytes.getImageOrientation(), orientation);

        CMemoryDevice device(&data);
        ASSERT_TRUE(device.open(1));
        CExiv fromDevice;
        ASSERT_TRUE(fromDevice.load(device));
        EXPECT_EQ(device.pos(), 0);
        EXPECT_EQ(fromDevice.allTags().at("Exif.Image.Orientation"), CString(std::to_string(orientation)));

        // A decoded image carries the orientation in its metadata.
        ZQImageFile image;
        ASSERT_EQ(image.load(data, ZQImageFile::ffJpeg, CImageLoader::lfReadMetadata, nullptr), ZQ_OK);
        EXPECT_EQ(image.metadata().getImageOrientation(), orientation);
    }
}

TEST_F(ExivTest, TagsRoundTripThroughTheExiv2Tool)
{
    CExiv exif;
    ASSERT_TRUE(exif.setTag("Exif.Image.Orientation", ZQVariant(6), CExiv::etUnsignedShort));
    ASSERT_TRUE(exif.setTag("Exif.GPSInfo.GPSLatitudeRef", ZQVariant(CString("N")), CExiv::etAsciiString));
    ASSERT_TRUE(exif.setTag("Exif.GPSInfo.GPSLatitude", {ZQVariant(48), ZQVariant(8), ZQVariant(30.5)},
                            CExiv::etUnsignedRational));
    ASSERT_TRUE(exif.setTag("Exif.GPSInfo.GPSAltitudeRef", ZQVariant(1), CExiv::etUnsignedByte));
    EXPECT_FALSE(exif.setTag("Exif.GPSInfo.GPSAltitude", ZQVariant(CString("high")), CExiv::etUnsignedRational));
    EXPECT_FALSE(exif.setTag("Not.A.Key", ZQVariant(1), CExiv::etUnsignedShort));
    EXPECT_FALSE(exif.empty());
    ASSERT_TRUE(exif.save(CString(jpg)));

    EXPECT_EQ(exifValue(jpg, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(exifValue(jpg, "Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(exifValue(jpg, "Exif.GPSInfo.GPSLatitude"), "48/1 8/1 61/2");
    EXPECT_EQ(exifValue(jpg, "Exif.GPSInfo.GPSAltitudeRef"), "1");

    // Saving an image writes its metadata with it.
    ZQImageFile image;
    ASSERT_EQ(image.load(CByteArray(readFile(jpg).data(), readFile(jpg).size()), ZQImageFile::ffJpeg,
                         CImageLoader::lfReadMetadata, nullptr),
              ZQ_OK);
    const std::string copy = dir.path("copy.jpg");
    ASSERT_EQ(image.save(CString(copy), ZQImageFile::ffUnknown, nullptr), ZQ_OK);
    EXPECT_EQ(exifValue(copy, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(exifValue(copy, "Exif.GPSInfo.GPSLatitudeRef"), "N");
}

TEST_F(ExivTest, LensAndFocalLengthTexts)
{
    ASSERT_TRUE(run("exiv2 -M\"set Exif.Photo.FocalLength Rational 50/1\" -M\"set Exif.Photo.LensModel Ascii "
                    "EF50mm f/1.8 STM\" " + jpg));
    CMetadata meta;
    ASSERT_TRUE(meta.load(CString(jpg)));
    EXPECT_EQ(meta.tagValue(CMetadata::ttLensName), CString("EF50mm f/1.8 STM"));
    EXPECT_EQ(meta.tagValue(CMetadata::ttFocalLength), CString("50.0 mm"));
    EXPECT_TRUE(meta.tagValue(CMetadata::ttFocusInfo).isEmpty());
}

TEST(Exiv, BrokenMetadataIsRefused)
{
    const uint8_t broken[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    CExiv exif;
    EXPECT_FALSE(exif.load(CByteArray(broken, sizeof broken)));
    EXPECT_TRUE(exif.empty());
    EXPECT_FALSE(exif.load(CByteArray()));
    EXPECT_FALSE(exif.load(CString("/nonexistent/photo.jpg")));
}
