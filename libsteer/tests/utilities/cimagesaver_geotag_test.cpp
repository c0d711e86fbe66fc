#include "utilities/cimagesaver.h"

#include "core/csettings.h"
#include "utilities/clocationprovider.h"

#include "support/saverfixture.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

class FakeLocationProvider : public CLocationProviderImplementationBase
{
public:
    void startUpdates(unsigned int interval) override
    {
        ++starts;
        m_interval = interval;
        startedStateChanged(true);
    }
    void stopUpdates() override
    {
        ++stops;
        startedStateChanged(false);
    }
    float azimuth() override { return direction; }

    void fix(float accuracy, float altitude, float latitude, float longitude, int64_t time)
    {
        locationReceived(accuracy, altitude, 0.0f, latitude, longitude, -1.0f, time);
    }

    int starts = 0;
    int stops = 0;
    float direction = -1.0f;
};

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// The GPS tags as exiftool reads them, numbers unformatted.
std::map<std::string, std::string> exiftoolGps(const std::string& path)
{
    std::map<std::string, std::string> tags;
    // -a keeps the GPS tags that share a name with a composite tag.
    const std::string out = run("exiftool -a -n -s -GPS:all '" + path + "' 2>/dev/null");
    size_t from = 0;
    while (from < out.size()) {
        const size_t end = out.find('\n', from);
        const std::string line = out.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const size_t colon = line.find(" : ");
        if (colon != std::string::npos) {
            std::string key = line.substr(0, colon);
            key.erase(key.find_last_not_of(' ') + 1);
            tags[key] = line.substr(colon + 3);
        }
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return tags;
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// 2026-03-05 07:08:09 UTC.
constexpr int64_t kFixTime = 1772694489;

class Geotags : public SaverTest
{
protected:
    void SetUp() override
    {
        SaverTest::SetUp();
        provider = std::make_shared<FakeLocationProvider>();
        installLocationProvider(provider);
        CImageSaver::m_bPreviousAccuracyWasHigh = true;
    }
    void TearDown() override
    {
        installLocationProvider(nullptr);
        SaverTest::TearDown();
    }
    void setMode(int mode)
    {
        CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(mode));
        provider->preferencesChanged();
    }

    std::shared_ptr<FakeLocationProvider> provider;
};

} // namespace

TEST_F(Geotags, ExifTagsReadBackForATableOfFixes)
{
    const SamplePictures& pictures = samplePictures();
    if (pictures.jpeg.empty() || !haveTool("exiftool") || !haveTool("exiv2"))
        GTEST_SKIP() << "imagemagick, exiftool (libimage-exiftool-perl) or exiv2 is missing";
    setMode(1);
    struct Case
    {
        const char* what;
        float altitude;
        float latitude;
        float longitude;
        int64_t time;
        float direction;
        std::map<std::string, std::string> expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"10000 m, north-east, with time and direction", 10000.0f, 48.5f, 2.25f, kFixTime, 90.0f,
         {{"GPSVersionID", "2 2 0 0"}, {"GPSLatitudeRef", "N"}, {"GPSLatitude", "48.5"}, {"GPSLongitudeRef", "E"},
          {"GPSLongitude", "2.25"}, {"GPSAltitudeRef", "0"}, {"GPSAltitude", "10000"}, {"GPSImgDirection", "90"},
          {"GPSImgDirectionRef", "M"}, {"GPSTimeStamp", "7:8:9"}, {"GPSDateStamp", "2026:03:05"},
          {"GPSMapDatum", "WGS-84"}},
         {}},
        {"below sea level, south-west, no time, no direction", -28.0f, -33.75f, -70.5f, 0, -1.0f,
         {{"GPSLatitudeRef", "S"}, {"GPSLatitude", "33.75"}, {"GPSLongitudeRef", "W"}, {"GPSLongitude", "70.5"},
          {"GPSAltitudeRef", "1"}, {"GPSAltitude", "28"}},
         {"GPSTimeStamp", "GPSDateStamp", "GPSImgDirection", "GPSImgDirectionRef"}},
        {"at sea level", 0.0f, 10.0f, 20.0f, kFixTime, -1.0f, {{"GPSAltitudeRef", "0"}, {"GPSAltitude", "0"}}, {}},
        {"unknown altitude", -20000.0f, 10.0f, 20.0f, kFixTime, -1.0f, {{"GPSLatitude", "10"}},
         {"GPSAltitudeRef", "GPSAltitude"}},
    };
    for (const Case& c : cases) {
        for (const std::string& picture : {pictures.jpeg, pictures.tiff}) {
            SCOPED_TRACE(std::string(c.what) + " / " + picture);
            provider->fix(5.0f, c.altitude, c.latitude, c.longitude, c.time);
            provider->direction = c.direction;
            TempDir out;
            CapturedLog log;
            ImageData image = memoryDownload(readFile(picture));
            const std::string ext = picture == pictures.jpeg ? "jpg" : "tif";
            ASSERT_EQ(CImageSaver::saveImage(image, CString(out.file("shot")), CString(ext)), 0);
            const std::string saved = out.file("shot." + ext);
            EXPECT_EQ(entriesOf(out.path()), std::vector<std::string>{"shot." + ext}) << "no sidecar in mode 1";

            const auto tags = exiftoolGps(saved);
            for (const auto& [key, value] : c.expected) {
                ASSERT_TRUE(tags.count(key)) << key << ::testing::PrintToString(log.lines());
                if (key == "GPSTimeStamp")
                    EXPECT_TRUE(tags.at(key) == "7:8:9" || tags.at(key) == "07:08:09") << tags.at(key);
                else
                    EXPECT_EQ(tags.at(key), value) << key;
            }
            for (const std::string& key : c.absent)
                EXPECT_FALSE(tags.count(key)) << key;

            const std::string exiv2 = run("exiv2 -pa '" + saved + "' 2>/dev/null");
            EXPECT_NE(exiv2.find("Exif.GPSInfo.GPSLatitude "), std::string::npos) << exiv2;
            EXPECT_NE(exiv2.find("Exif.GPSInfo.GPSMapDatum"), std::string::npos) << exiv2;
            // The picture itself is untouched: it still decodes to the same size.
            EXPECT_EQ(run("identify -format '%wx%h' '" + saved + "' 2>/dev/null"),
                      run("identify -format '%wx%h' '" + picture + "' 2>/dev/null"));
        }
    }

    // A picture that already carries EXIF tags keeps them beside the new GPS ones.
    TempDir out;
    const std::string tagged = out.write("tagged.jpg", readFile(pictures.jpeg));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Quorvan '" + tagged + "'").c_str()), 0);
    provider->fix(5.0f, 100.0f, 10.0f, 20.0f, kFixTime);
    ImageData image = memoryDownload(readFile(tagged));
    ASSERT_EQ(CImageSaver::saveImage(image, CString(out.file("kept")), CString("jpg")), 0);
    EXPECT_NE(run("exiftool -s -Make '" + out.file("kept.jpg") + "'").find("Quorvan"), std::string::npos);
    EXPECT_EQ(exiftoolGps(out.file("kept.jpg")).at("GPSLatitude"), "10");
    {
        {
        }
    }
}

TEST_F(Geotags, ModeOffOrNoFixWritesNothing)
{
    const SamplePictures& pictures = samplePictures();
    if (pictures.jpeg.empty() || !haveTool("exiftool"))
        GTEST_SKIP() << "imagemagick or exiftool is missing";
    TempDir out;
    CapturedBalloons balloons;

    setMode(0);
    EXPECT_EQ(provider->stops, 1);
    provider->fix(5.0f, 10.0f, 48.5f, 2.25f, kFixTime);
    ImageData a = memoryDownload(readFile(pictures.jpeg));
    ASSERT_EQ(CImageSaver::saveImage(a, CString(out.file("a")), CString("jpg")), 0);
    EXPECT_TRUE(exiftoolGps(out.file("a.jpg")).empty());
    EXPECT_TRUE(balloons.balloons.empty());

    // On the equator there is no fix: a warning, and nothing tagged.
    setMode(1);
    provider->fix(5.0f, 10.0f, 0.0f, 2.25f, kFixTime);
    ImageData b = memoryDownload(readFile(pictures.jpeg));
    ASSERT_EQ(CImageSaver::saveImage(b, CString(out.file("b")), CString("jpg")), 0);
    EXPECT_TRUE(exiftoolGps(out.file("b.jpg")).empty());
    ASSERT_EQ(balloons.balloons.size(), 1u);
    EXPECT_EQ(balloons.balloons[0].type, CMessageShower::mtWarning);
    EXPECT_TRUE(sameBytes(out.file("b.jpg"), pictures.jpeg));
}

TEST_F(Geotags, SidecarIsWellFormedAndBesideTheRawFile)
{
    setMode(1);
    provider->fix(5.0f, 0.0f, 48.5f, 2.25f, kFixTime);
    const std::string s = stack();
    store(memoryDownload("raw bytes"), naming("cr2", true));
    ASSERT_EQ(entriesOf(s), (std::vector<std::string>{"img_001.cr2", "img_001.xmp"}));
    const std::string xmp = readFile(s + "/img_001.xmp");
    ASSERT_FALSE(xmp.empty());
    EXPECT_NE(xmp.back(), '\0');
    EXPECT_NE(xmp.find("<exif:GPSLatitude>48,30N</exif:GPSLatitude>"), std::string::npos);
    EXPECT_NE(xmp.find("<exif:GPSLongitude>2,15E</exif:GPSLongitude>"), std::string::npos);
    // 0 at sea level, as in EXIF.
    EXPECT_NE(xmp.find("<exif:GPSAltitudeRef>0</exif:GPSAltitudeRef>"), std::string::npos);
    EXPECT_NE(xmp.find("<exif:GPSTimeStamp>2026-03-05T07:08:09Z</exif:GPSTimeStamp>"), std::string::npos);
    EXPECT_EQ(xmp.find("GPSImgDirection>"), std::string::npos) << "an unknown direction is left out";
    EXPECT_NE(xmp.find("<exif:GPSImgDirectionRef>M</exif:GPSImgDirectionRef>"), std::string::npos);
    if (haveTool("xmllint")) {
        EXPECT_EQ(std::system(("xmllint --noout '" + s + "/img_001.xmp'").c_str()), 0);
    }
    if (haveTool("exiftool")) {
        const std::string read = run("exiftool -n -s -XMP:GPSLatitude '" + s + "/img_001.xmp' 2>/dev/null");
        EXPECT_NE(read.find("48.5"), std::string::npos) << read;
    }

    // Mode 2: the JPEG of the pair gets the same sidecar name, which it replaces.
    setMode(2);
    provider->fix(5.0f, -20000.0f, 1.5f, 3.0f, 0);
    store(memoryDownload("jpeg bytes"), naming("jpg", false));
    ASSERT_EQ(entriesOf(s), (std::vector<std::string>{"img_001.cr2", "img_001.jpg", "img_001.xmp"}));
    const std::string second = readFile(s + "/img_001.xmp");
    EXPECT_NE(second.find("<exif:GPSLatitude>1,30N</exif:GPSLatitude>"), std::string::npos);
    EXPECT_EQ(second.find("GPSAltitude"), std::string::npos);
    EXPECT_EQ(second.find("GPSTimeStamp"), std::string::npos);
}

TEST_F(Geotags, PacketHasItsExactShape)
{
    Location fix;
    fix.latitude = 48.5f;
    fix.longitude = -2.25f;
    fix.altitude = -12.5f;
    fix.time = kFixTime;
    const std::string expected =
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?> \n"
        "   <x:xmpmeta xmlns:x='adobe:ns:meta/'> \n"
        "      <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'> \n"
        "\n"
        "\t\t <rdf:Description rdf:about='' \n"
        "\t\t xmlns:exif='http://ns.adobe.com/exif/1.0/'> \n"
        "\t\t\t<exif:GPSLatitude>48,30N</exif:GPSLatitude> \n"
        "\t\t\t<exif:GPSLongitude>2,15W</exif:GPSLongitude> \n"
        "\t\t\t<exif:GPSAltitude>12.5</exif:GPSAltitude> \n"
        "\t\t\t<exif:GPSAltitudeRef>1</exif:GPSAltitudeRef> \n"
        "\t\t\t<exif:GPSImgDirection>270.5</exif:GPSImgDirection> \n"
        "\t\t\t<exif:GPSImgDirectionRef>M</exif:GPSImgDirectionRef> \n"
        "\t\t\t<exif:GPSTimeStamp>2026-03-05T07:08:09Z</exif:GPSTimeStamp> \n"
        "\t\t\t<exif:GPSMapDatum>WGS-84</exif:GPSMapDatum> \n"
        "\t\t\t<exif:GPSVersionID>2.2.0.0</exif:GPSVersionID> \n"
        "\t\t </rdf:Description> \n"
        "\t\t \n"
        "\t  </rdf:RDF> \n"
        "   </x:xmpmeta> \n"
        "<?xpacket end='w'?>";
    EXPECT_EQ(CImageSaver::xmpPacket(fix, 270.5f).toStdString(), expected);
    EXPECT_EQ(Location::degreesToDegreesAndMinutesStr(48.5).toStdString(), "48,30");
}

TEST_F(Geotags, AccuracyWarningsAndAllClearAppearOncePerChange)
{
    setMode(2);
    CapturedBalloons balloons;
    const std::string s = stack();
    auto saveWith = [&](float accuracy) {
        provider->fix(accuracy, 10.0f, 48.5f, 2.25f, kFixTime);
        store(memoryDownload("x"), naming("dat", true));
    };
    saveWith(75.9f);
    saveWith(80.0f);
    saveWith(20.0f);
    saveWith(30.0f);
    saveWith(Location::kOutdatedAccuracy);
    ASSERT_EQ(balloons.balloons.size(), 3u);
    EXPECT_EQ(balloons.balloons[0].type, CMessageShower::mtWarning);
    EXPECT_EQ(balloons.balloons[0].text.rfind("CC_Geotagging_Low_Accuracy_Warning", 0), 0u);
    EXPECT_EQ(balloons.balloons[1].type, CMessageShower::mtInfo);
    EXPECT_EQ(balloons.balloons[1].text, "CC_Geotagging_Accuracy_Is_Ok");
    EXPECT_EQ(balloons.balloons[2].type, CMessageShower::mtWarning);
    // Poor fixes are still tagged: five files, five sidecars.
    EXPECT_EQ(entriesOf(s).size(), 10u);
}

TEST(LocationProvider, FollowsThePreferencesAndKeepsTheFix)
{
    PrivateSettings settings;
    FakeLocationProvider provider;
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(0));
    provider.preferencesChanged();
    provider.preferencesChanged();
    EXPECT_EQ(provider.stops, 2);

    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingMode", ZQVariant(1));
    provider.preferencesChanged();
    provider.preferencesChanged();
    EXPECT_EQ(provider.starts, 1);
    CSettings(false).setValue("Preferences/ImageSaving/GeoTaggingUpdateInterval", ZQVariant(30));
    provider.preferencesChanged();
    EXPECT_EQ(provider.starts, 2);

    CapturedBalloons balloons;
    for (float accuracy : {150.0f, 120.0f, 40.0f, 30.0f, 200.0f, 20.0f})
        provider.fix(accuracy, 0.0f, 1.0f, 1.0f, 0);
    EXPECT_EQ(balloons.balloons.size(), 2u);
    // A place out of range is brought into it: the latitude held at the pole, the
    // longitude turned back by 360 degrees.
    provider.fix(5.0f, 0.0f, 181.0f, 190.0f, 0);
    EXPECT_FLOAT_EQ(provider.location().latitude, 90.0f);
    EXPECT_FLOAT_EQ(provider.location().longitude, -170.0f);
    EXPECT_FLOAT_EQ(provider.CLocationProviderImplementationBase::azimuth(), -1.0f);
}
