#include "cameramodel.h"

#include <string>

namespace CameraModelNames {
namespace {

enum class Test { Contains, EndsWith, Equals };

struct Key {
    Test test;
    std::string_view text;
};

struct Rule {
    CameraModel model;
    Key keys[4];
};

constexpr Key C(std::string_view t) { return {Test::Contains, t}; }
constexpr Key E(std::string_view t) { return {Test::EndsWith, t}; }
constexpr Key Q(std::string_view t) { return {Test::Equals, t}; }

// Canon cameras report the full model text ("Canon EOS 5D Mark III", "Canon EOS REBEL
// T3i", "Canon EOS Kiss X50"): the European number is a substring, the American name a
// suffix and the Japanese name a substring or the whole text. Longer keys come before
// the shorter keys they contain.
constexpr Rule kCanon[] = {
    {cmCanon450D, {C("450d"), E("xsi"), C("kiss x2")}},
    {cmCanon500D, {C("500d"), E("t1i"), C("kiss x3")}},
    {cmCanon550D, {C("550d"), E("t2i"), C("kiss x4")}},
    {cmCanon600D, {C("600d"), E("t3i"), E("x5")}},
    {cmCanon650D, {C("650d"), E("t4i"), C("kiss x6i")}},
    {cmCanon700D, {C("700d"), E("t5i"), C("kiss x7i")}},
    {cmCanon750D, {C("750d"), E("t6i"), C("kiss x8i")}},
    {cmCanon760D, {C("760d"), E("t6s"), E("8000d")}},
    {cmCanon800D, {C("800d"), E("t7i"), C("kiss x9i")}},
    {cmCanon1000D, {C("1000d"), E("xs"), C("kiss f")}},
    {cmCanon1100D, {C("1100d"), E("t3"), Q("canon eos kiss x50")}},
    {cmCanon1200D, {C("1200d"), E("t5"), Q("canon eos kiss x70")}},
    {cmCanon1300D, {C("1300d"), E("t6"), Q("canon eos kiss x80")}},
    {cmCanon1500D_2000D, {C("1500d"), E("t7"), Q("canon eos kiss x90"), C("2000d")}},
    // The 4000D reports "Canon EOS 4000D": its number is matched inside the text like
    // every other European number.
    {cmCanon3000D_4000D, {C("3000d"), E("t100"), C("4000d")}},
    {cmCanon100D, {C("100d"), E("sl1"), Q("canon eos kiss x7")}},
    {cmCanon200D, {C("200d"), E("sl2"), Q("canon eos kiss x8")}},
    {cmCanon40D, {C("eos 40d")}},
    {cmCanon50D, {C("eos 50d")}},
    {cmCanon60D, {C("eos 60d")}},
    {cmCanon70D, {C("eos 70d")}},
    {cmCanon77D, {C("eos 77d"), E("9000d")}},
    {cmCanon80D, {C("eos 80d")}},
    {cmCanon6DMarkII, {C("6d mark ii")}},
    {cmCanon6D, {C("6d")}},
    {cmCanon7DMarkII, {C("7d mark ii")}},
    {cmCanon7D, {C("7d")}},
    {cmCanon5DMarkIV, {C("5d mark iv")}},
    {cmCanon5DMarkIII, {C("5d mark iii")}},
    {cmCanon5DMarkII, {C("5d mark ii")}},
    {cmCanon1DMarkIII, {C("1d mark iii")}},
    {cmCanon1DsMarkIII, {C("1ds mark iii")}},
    {cmCanon5DS, {C("5ds")}},
    {cmCanon1DMarkIV, {C("1d mark iv")}},
    {cmCanon1DXMarkII, {C("1d x mark ii")}},
    {cmCanon1DX, {C("1d x")}},
    {cmCanon1DC, {C("1d c")}},
};

// Nikon cameras report the bare model ("D850"), compared as a whole.
constexpr Rule kNikon[] = {
    {cmNikonD90, {Q("d90")}},
    {cmNikonD3, {Q("d3")}},
    {cmNikonD300, {Q("d300")}},
    {cmNikonD300s, {Q("d300s")}},
    {cmNikonD3s, {Q("d3s")}},
    {cmNikonD3x, {Q("d3x")}},
    {cmNikonD4, {Q("d4")}},
    {cmNikonD4s, {Q("d4s")}},
    {cmNikonD5000, {Q("d5000")}},
    {cmNikonD5100, {Q("d5100")}},
    {cmNikonD5200, {Q("d5200")}},
    {cmNikonD5300, {Q("d5300")}},
    {cmNikonD5500, {Q("d5500")}},
    {cmNikonD5600, {Q("d5600")}},
    {cmNikonD700, {Q("d700")}},
    {cmNikonD7000, {Q("d7000")}},
    {cmNikonD7100, {Q("d7100")}},
    {cmNikonD7200, {Q("d7200")}},
    {cmNikonD600, {Q("d600")}},
    {cmNikonD610, {Q("d610")}},
    {cmNikonD800, {Q("d800"), Q("d800e")}},
    {cmNikonD810, {Q("d810"), Q("d810a")}},
    {cmNikonD850, {Q("d850")}},
    {cmNikonD750, {Q("d750")}},
    {cmNikonD500, {Q("d500")}},
    {cmNikonD7500, {Q("d7500")}},
    {cmNikonD5, {Q("d5")}},
    {cmNikonDf, {Q("df")}},
    {cmNikonD3000_D3100, {C("d3000"), C("d3100")}},
    {cmNikonD3200, {C("d3200")}},
    {cmNikonD3300, {C("d3300")}},
};

constexpr Rule kSony[] = {
    {cmSonyIlce7RM2, {Q("ilce-7rm2")}},
};

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool holds(const Key& key, std::string_view name)
{
    if (key.text.empty() || name.empty())
        return false;
    switch (key.test) {
    case Test::Contains: return name.find(key.text) != std::string_view::npos;
    case Test::EndsWith: return name.ends_with(key.text);
    case Test::Equals: return name == key.text;
    }
    return false;
}

template <size_t N>
CameraModel lookUp(const Rule (&table)[N], std::string_view name)
{
    const std::string lowered = lower(name);
    for (const Rule& rule : table) {
        for (const Key& key : rule.keys) {
            if (holds(key, lowered))
                return rule.model;
        }
    }
    return cmUnknown;
}

bool contains(std::string_view text, std::string_view part)
{
    return !text.empty() && text.find(part) != std::string_view::npos;
}

} // namespace

namespace {

CameraModel canonTable(std::string_view name)
{
    return lookUp(kCanon, name);
}

CameraModel nikonTable(std::string_view name)
{
    return lookUp(kNikon, name);
}

CameraModel sonyTable(std::string_view name)
{
    return lookUp(kSony, name);
}

CameraModel anyTable(std::string_view name)
{
    CameraModel m = canonTable(name);
    if (m == cmUnknown)
        m = nikonTable(name);
    if (m == cmUnknown)
        m = sonyTable(name);
    return m;
}

CameraModel modelOfDevice(std::string_view manufacturer, std::string_view model)
{
    const CameraModel byName = anyTable(model);
    if (byName != cmUnknown)
        return byName;
    const std::string maker = lower(manufacturer);
    const std::string name = lower(model);
    if (contains(maker, "nikon"))
        return cmNikonUnknown;
    if (contains(name, "iphone") || contains(name, "ipad") || contains(maker, "apple"))
        return cmAppleDevice;
    if (contains(maker, "canon"))
        return cmCanonUnknown;
    return cmUnknown;
}

int deviceTypeOf(std::string_view name)
{
    const std::string lowered = lower(name);
    if (lowered.empty())
        return 1;
    if (contains(lowered, "nikon"))
        return 2;
    if (contains(lowered, "canon"))
        return 3;
    if (contains(lowered, "sony"))
        return 4;
    if (canonTable(name) != cmUnknown)
        return 3;
    if (nikonTable(name) != cmUnknown)
        return 2;
    if (sonyTable(name) != cmUnknown)
        return 4;
    return 1;
}

std::string lowered(const CString& text)
{
    return text.toLower().toStdString();
}

} // namespace

CameraModel modelByName_Canon(const CString& name)
{
    return canonTable(lowered(name));
}

CameraModel modelByName_Nikon(const CString& name)
{
    return nikonTable(lowered(name));
}

CameraModel modelByName_Sony(const CString& name)
{
    return sonyTable(lowered(name));
}

CameraModel modelByName(const CString& name)
{
    return anyTable(lowered(name));
}

CameraModel modelFromDeviceInfo(const CString& manufacturer, const CString& model)
{
    return modelOfDevice(lowered(manufacturer), lowered(model));
}

int deviceTypeByName(const CString& name)
{
    return deviceTypeOf(lowered(name));
}

} // namespace CameraModelNames
