#include "cameramodel.h"

#include "support/ptpcaptures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace CameraModelNames;

namespace {

struct NameCase {
    const char* manufacturer;
    const char* model;
    CameraModel expected;
    int deviceType;
};

// Model texts as the cameras report them in DeviceInfo.
const NameCase kCases[] = {
    {"Canon Inc.", "Canon EOS 5D Mark III", cmCanon5DMarkIII, 3},
    {"Canon Inc.", "Canon EOS 5D Mark II", cmCanon5DMarkII, 3},
    {"Canon Inc.", "Canon EOS 5D Mark IV", cmCanon5DMarkIV, 3},
    {"Canon Inc.", "Canon EOS 5DS R", cmCanon5DS, 3},
    {"Canon Inc.", "Canon EOS 6D Mark II", cmCanon6DMarkII, 3},
    {"Canon Inc.", "Canon EOS 6D", cmCanon6D, 3},
    {"Canon Inc.", "Canon EOS 7D Mark II", cmCanon7DMarkII, 3},
    {"Canon Inc.", "Canon EOS 7D", cmCanon7D, 3},
    {"Canon Inc.", "Canon EOS 60D", cmCanon60D, 3},
    {"Canon Inc.", "Canon EOS 77D", cmCanon77D, 3},
    {"Canon Inc.", "Canon EOS 9000D", cmCanon77D, 3},
    {"Canon Inc.", "CANON EOS 80D", cmCanon80D, 3},
    {"Canon Inc.", "Canon EOS 1300D", cmCanon1300D, 3},
    {"Canon Inc.", "Canon EOS 1100D", cmCanon1100D, 3},
    {"Canon Inc.", "Canon EOS 100D", cmCanon100D, 3},
    {"Canon Inc.", "Canon EOS 200D", cmCanon200D, 3},
    {"Canon Inc.", "Canon EOS 2000D", cmCanon1500D_2000D, 3},
    {"Canon Inc.", "Canon EOS 3000D", cmCanon3000D_4000D, 3},
    {"Canon Inc.", "Canon EOS 4000D", cmCanon3000D_4000D, 3},
    {"Canon Inc.", "Canon EOS REBEL T100", cmCanon3000D_4000D, 3},
    {"Canon Inc.", "Canon EOS REBEL T3i", cmCanon600D, 3},
    {"Canon Inc.", "Canon EOS REBEL T3", cmCanon1100D, 3},
    {"Canon Inc.", "Canon EOS REBEL T6s", cmCanon760D, 3},
    {"Canon Inc.", "Canon EOS REBEL T6", cmCanon1300D, 3},
    {"Canon Inc.", "Canon EOS REBEL XSi", cmCanon450D, 3},
    {"Canon Inc.", "Canon EOS REBEL XS", cmCanon1000D, 3},
    {"Canon Inc.", "Canon EOS REBEL SL1", cmCanon100D, 3},
    {"Canon Inc.", "Canon EOS Kiss X5", cmCanon600D, 3},
    {"Canon Inc.", "Canon EOS Kiss X50", cmCanon1100D, 3},
    {"Canon Inc.", "Canon EOS Kiss X7", cmCanon100D, 3},
    {"Canon Inc.", "Canon EOS Kiss X7i", cmCanon700D, 3},
    {"Canon Inc.", "Canon EOS Kiss X90", cmCanon1500D_2000D, 3},
    {"Canon Inc.", "Canon EOS Kiss F", cmCanon1000D, 3},
    {"Canon Inc.", "Canon EOS-1D X Mark II", cmCanon1DXMarkII, 3},
    {"Canon Inc.", "Canon EOS-1D X", cmCanon1DX, 3},
    {"Canon Inc.", "Canon EOS-1D Mark IV", cmCanon1DMarkIV, 3},
    {"Canon Inc.", "Canon EOS-1D Mark III", cmCanon1DMarkIII, 3},
    {"Canon Inc.", "Canon EOS-1Ds Mark III", cmCanon1DsMarkIII, 3},
    {"Canon Inc.", "Canon EOS-1D C", cmCanon1DC, 3},
    // A trailing blank defeats the whole-text key and every suffix key.
    {"Canon Inc.", "Canon EOS Kiss X50 ", cmCanonUnknown, 3},
    {"Canon.Inc", "Canon EOS R", cmCanonUnknown, 3},
    {"Canon Inc.", "", cmCanonUnknown, 1},
    {"Nikon Corporation", "D850", cmNikonD850, 2},
    {"Nikon Corporation", "D800E", cmNikonD800, 2},
    {"Nikon Corporation", "D810A", cmNikonD810, 2},
    {"Nikon Corporation", "D3100", cmNikonD3000_D3100, 2},
    {"Nikon Corporation", "D3", cmNikonD3, 2},
    {"Nikon Corporation", "D300s", cmNikonD300s, 2},
    {"Nikon Corporation", "Df", cmNikonDf, 2},
    {"Nikon Corporation", "D5", cmNikonD5, 2},
    {"Nikon Corporation", "Nikon D850", cmNikonUnknown, 2},
    {"Nikon Corporation", "Z 6", cmNikonUnknown, 1},
    {"Sony Corporation", "ILCE-7RM2", cmSonyIlce7RM2, 4},
    {"Sony Corporation", "ILCE-7RM3", cmUnknown, 1},
    {"Apple Inc.", "iPhone 8", cmAppleDevice, 1},
    {"", "iPad", cmAppleDevice, 1},
    {"", "", cmUnknown, 1},
};

} // namespace

TEST(CameraModelNames, DeviceInfoNamesGiveModelAndDeviceType)
{
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.model);
        EXPECT_EQ(modelFromDeviceInfo(c.manufacturer, c.model), c.expected);
        // The device name is the Model string.
        EXPECT_EQ(deviceTypeByName(c.model), c.deviceType);
    }
}

TEST(CameraModelNames, TablesNeverYieldVendorFallbacks)
{
    for (const NameCase& c : kCases) {
        for (CameraModel m : {modelByName_Canon(c.model), modelByName_Nikon(c.model), modelByName_Sony(c.model)}) {
            EXPECT_NE(m, cmNikonUnknown);
            EXPECT_NE(m, 27);
            EXPECT_NE(m, cmCanonUnknown);
            EXPECT_NE(m, cmAppleDevice);
        }
    }
    // Each table answers only for its own vendor.
    EXPECT_EQ(modelByName_Nikon("Canon EOS 6D"), cmUnknown);
    EXPECT_EQ(modelByName_Canon("D850"), cmUnknown);
    EXPECT_EQ(modelByName_Sony("D850"), cmUnknown);
}

TEST(CameraModelNames, ReportedTextsAsCString)
{
    EXPECT_EQ(modelByName(CString("CANON EOS 5D MARK IV")), cmCanon5DMarkIV);
    EXPECT_EQ(modelFromDeviceInfo(CString("NIKON CORPORATION"), CString("D810A")), cmNikonD810);
    EXPECT_EQ(deviceTypeByName(CString("Canon EOS R")), 3);
    EXPECT_EQ(modelByName_Sony(CString("ILCE-7RM2")), cmSonyIlce7RM2);
}

TEST(CameraModelNames, DeviceTypeFromVendorWords)
{
    EXPECT_EQ(deviceTypeByName(""), 1);
    EXPECT_EQ(deviceTypeByName("Nikon D850"), 2);
    EXPECT_EQ(deviceTypeByName("nikon canon"), 2);
    EXPECT_EQ(deviceTypeByName("Canon Digital Camera"), 3);
    EXPECT_EQ(deviceTypeByName("SONY DSC"), 4);
    EXPECT_EQ(deviceTypeByName("D7500"), 2);
    EXPECT_EQ(deviceTypeByName("ILCE-7RM2"), 4);
    EXPECT_EQ(deviceTypeByName("ILCE-7RM3"), 1);
    EXPECT_EQ(deviceTypeByName("iPhone 8"), 1);
}

// The Manufacturer and Model lines recorded from real cameras.
TEST(CameraModelNames, RecordedDeviceSummaries)
{
    const std::string folder = ptpcaptures::folder();
    if (folder.empty())
        GTEST_SKIP() << "../shared/ptp-captures is absent (QR_SHARED_DIR): no real camera summaries to read";
    const std::filesystem::path dir(folder);
    const std::map<std::string, CameraModel> expected = {
        {"Canon EOS 1300D", cmCanon1300D}, {"Canon EOS 5D Mark III", cmCanon5DMarkIII},
        {"Canon EOS R", cmCanonUnknown},   {"Canon EOS 60D", cmCanon60D},
        {"D5300", cmNikonD5300},           {"D750", cmNikonD750},
        {"D7500", cmNikonD7500},           {"D850", cmNikonD850},
    };
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".summary.txt") && !file.ends_with(".debug.log"))
            continue;
        std::ifstream in(entry.path());
        std::string line, manufacturer;
        while (std::getline(in, line)) {
            auto field = [&](const char* label) -> std::string {
                const auto at = line.find(label);
                if (at == std::string::npos)
                    return {};
                return line.substr(at + std::string(label).size());
            };
            if (const std::string m = field("Manufacturer: "); !m.empty())
                manufacturer = m;
            if (const std::string model = field("Model: "); !model.empty() && !manufacturer.empty()) {
                SCOPED_TRACE(file + ": " + model);
                const auto it = expected.find(model);
                ASSERT_NE(it, expected.end());
                EXPECT_EQ(modelFromDeviceInfo(manufacturer, model), it->second);
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 8);
}
