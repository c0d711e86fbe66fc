#include "support/canoneos60d.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/zqerrors.h"
#include "zqimagefile.h"

namespace canoneos60d {

namespace {

// Bytes written as hexadecimal digits, blanks between them ignored.
std::vector<uint8_t> hex(const char* digits)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (const char* p = digits; *p; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::vector<uint8_t> le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

using Values = std::vector<std::vector<uint8_t>>;

// 32-bit values, negative ones in two's complement.
Values numbers(std::initializer_list<int64_t> values)
{
    Values out;
    for (int64_t v : values)
        out.push_back(le32(uint32_t(v)));
    return out;
}

Values steps(int64_t first, int64_t last, int64_t step)
{
    Values out;
    for (int64_t v = first; v <= last; v += step)
        out.push_back(le32(uint32_t(v)));
    return out;
}

// The image qualities a 60D offers, each a block of its images (count, then per image its
// length 0x10, file type, size and compression): JPEG alone (large, medium, small 1 to 3,
// fine and normal), RAW (full, M-RAW, S-RAW) with each JPEG, then RAW alone.
Values qualities()
{
    const std::vector<std::pair<uint32_t, uint32_t>> jpegs {{0, 3},  {0, 2},  {1, 3},  {1, 2},
                                                             {14, 3}, {14, 2}, {15, 3}, {16, 3}};
    const auto block = [](std::initializer_list<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> images) {
        std::vector<uint8_t> b = le32(uint32_t(images.size()));
        for (const auto& [type, sizeAndCompression] : images) {
            for (uint32_t v : {0x10u, type, sizeAndCompression.first, sizeAndCompression.second}) {
                const std::vector<uint8_t> w = le32(v);
                b.insert(b.end(), w.begin(), w.end());
            }
        }
        return b;
    };
    Values out;
    for (const auto& jpeg : jpegs)
        out.push_back(block({{1, jpeg}}));
    for (uint32_t raw : {0u, 1u, 2u})
        for (const auto& jpeg : jpegs)
            out.push_back(block({{6, {raw, 4}}, {1, jpeg}}));
    for (uint32_t raw : {0u, 1u, 2u})
        out.push_back(block({{6, {raw, 4}}}));
    return out;
}

// A text of the given width, NUL padded.
std::vector<uint8_t> text(const std::string& s, size_t width)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    out.resize(width, 0);
    return out;
}

struct Row
{
    uint16_t code;
    uint32_t access;
    // Each value record's bytes, records apart by '|'.
    const char* values;
    Values offered;
    std::vector<uint8_t> asked = {};
};

// The recorded 60D's first list (a shooting mode of M here, where the recorded body was
// set to Av: in M the shutter speed may be set, with the speeds a recorded EOS body offers
// in M), its owner, artist and serial number our own.
const Row kRows[] {
    {0xD105, 1, "03000000", {}},
    {0xD108, 3, "03000000", numbers({0x0, 0x2, 0x1})},
    {0xD106, 3, "04000000", numbers({0x0, 0x4, 0x5, 0x11, 0x10})},
    {0xD107, 3, "03000000", numbers({0x3, 0x4, 0x1, 0x5})},
    {0xD109, 3, "00000000", numbers({0x0, 0x1, 0x8, 0x2, 0x3, 0x4, 0x5, 0x6, 0x9})},
    {0xD10A, 3, "50140000", steps(2500, 10000, 100)},
    {0xD10B, 3, "00000000", steps(-9, 9, 1)},
    {0xD10C, 3, "00000000", steps(-9, 9, 1)},
    {0xD10D, 3, "00000000", numbers({0x0, 0x1, 0x2, 0x3})},
    {0xD10E, 3, "00000000", numbers({0x0, 0x1, 0x2, 0x3})},
    {0xD10F, 3, "01000000", numbers({0x1, 0x2})},
    {0xD11B, 1, "620f0000", {}},
    {0xD114, 1, "00000000", {}},
    {0xD116, 1, "87020080", {}},
    {0xD119, 1, "00010000", {}},
    {0xD11A, 1, "", {}},
    {0xD110, 3, "81000000", numbers({0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x21, 0x22, 0x23})},
    {0xD115, 7, "", {}, text("", 1)},
    {0xD101, 3,
        "28000000",
        numbers({
            0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38, 0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48, 0x4B, 0x4D, 0x50
        })},
    {0xD102, 3,
        "68000000",
        numbers({
            0xC, 0x10, 0x13, 0x15, 0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38,
            0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48, 0x4B, 0x4D, 0x50, 0x53, 0x55, 0x58, 0x5B, 0x5D, 0x60, 0x63, 0x65,
            0x68, 0x6B, 0x6D, 0x70, 0x73, 0x75, 0x78, 0x7B, 0x7D, 0x80, 0x83, 0x85, 0x88, 0x8B, 0x8D, 0x90, 0x93,
            0x95, 0x98
        })},
    {0xD103, 3,
        "68000000",
        numbers({
            0x0, 0x48, 0x4B, 0x4D, 0x50, 0x53, 0x55, 0x58, 0x5B, 0x5D, 0x60, 0x63, 0x65, 0x68, 0x6B, 0x6D, 0x70,
            0x73, 0x75, 0x78
        })},
    {0xD104, 3,
        "00000000",
        numbers({
            0xD8, 0xDB, 0xDD, 0xE0, 0xE3, 0xE5, 0xE8, 0xEB, 0xED, 0xF0, 0xF3, 0xF5, 0xF8, 0xFB, 0xFD, 0x0, 0x3,
            0x5, 0x8, 0xB, 0xD, 0x10, 0x13, 0x15, 0x18, 0x1B, 0x1D, 0x20, 0x23, 0x25, 0x28
        })},
    {0xD11D, 1, "00000000", {}},
    {0xD111, 1, "01000000", {}},
    {0xD112, 1, "00000000", {}},
    {0xD113, 7, "cb14664f", {}},
    {0xD120, 3, "01000000 10000000 01000000 00000000 03000000", qualities()},
    {0xD122, 3, "01000000 10000000 01000000 00000000 03000000", qualities()},
    {0xD150, 7, "1c000000 00000000 03000000 00000000 00000000 00000000 00000000", {}},
    {0xD151, 7, "1c000000 00000000 02000000 00000000 00000000 00000000 00000000", {}},
    {0xD152, 7, "1c000000 00000000 04000000 00000000 00000000 00000000 00000000", {}},
    {0xD153, 7, "1c000000 00000000 00000000 00000000 00000000 00000000 00000000", {}},
    {0xD154, 7, "1c000000 00000000 00000000 00000000 00000000 00000000 00000000", {}},
    {0xD155, 7, "1c000000 00000000 03000000 00000000 00000000 00000000 00000000", {}},
    {0xD160, 7, "20000000 81000000 00000000 03000000 00000000 00000000 00000000 00000000", {}},
    {0xD161, 7, "20000000 81000000 00000000 03000000 00000000 00000000 00000000 00000000", {}},
    {0xD162, 7, "20000000 81000000 00000000 03000000 00000000 00000000 00000000 00000000", {}},
    {0xD170, 7, "", {}},
    {0xD171, 7, "", {}},
    {0xD172, 7, "", {}},
    {0xD11C, 3, "02000000", numbers({0x2, 0x4, 0x6})},
    {0xD1A0, 7,
        "68000000 01000000 01000000 5c000000 07000000 01010000 01000000 00000000 02010000 01000000 "
        "00000000 03010000 01000000 00000000 04010000 01000000 00000000 05010000 01000000 00000000 "
        "08010000 01000000 00000000 0f010000 01000000 00000000 | 38000000 01000000 02000000 2c000000 "
        "03000000 01020000 01000000 00000000 02020000 01000000 00000000 03020000 01000000 00000000 | "
        "50000000 01000000 03000000 44000000 05000000 05050000 01000000 00000000 0f050000 01000000 "
        "00000000 10050000 01000000 00000000 0e050000 01000000 00000000 0f060000 01000000 00000000 | "
        "50000000 01000000 04000000 44000000 05000000 01070000 01000000 00000000 04070000 01000000 "
        "00000000 06070000 01000000 00000000 0b080000 01000000 00000000 0f080000 01000000 00000000",
        {}},
    {0xD1A1, 7, "18000000 02000000 01000000 14000000 02000000 02000300", {}},
    {0xD1A2, 7, "", {}},
    // Listed in its DeviceInfoEx, neither told nor described.
    {0xD1A5, 0, "", {}},
    {0xD1A8, 1, "01000000", {}},
    {0xD1AB, 1, "00000000", {}},
    {0xD1B0, 3, "00000000", steps(1, 7, 1)},
    {0xD1B1, 3, "01000000", numbers({0x0, 0x1})},
    {0xD1B2, 7, "00000000", {}},
    {0xD1B3, 7, "00000000", {}},
    {0xD1B4, 3, "00000000", numbers({0x0, 0x1, 0x8, 0x2, 0x3, 0x4, 0x5, 0x6, 0x9, 0x8000})},
    {0xD1B5, 7,
        "30000000 00000000 00ffeefa be7a76ff bbdbbffb e7fefadb ffa6efff f3cbfeee fffae9da aeaafaf6 "
        "00040004 00040004",
        {}},
    {0xD1B6, 3, "50140000", steps(2500, 10000, 100)},
    {0xD1A9, 3, "02000000", numbers({0x0, 0x2, 0x4, 0x8, 0xFF})},
    {0xD145, 7,
        "38000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
        "00000000 00000000 e9010004 00049f02",
        {}},
    {0xD1AC, 1, "d0190000", {}},
    {0xD1AD, 1, "", {}},
    {0xD1AE, 1, "", {}},
    {0xD11E, 1, "01000200", {}},
    {0xD11F, 1, "00009091", {}},
    {0xD1AF, 1, "", {}, text("0000000001", 11)},
    {0xD1D0, 7, "", {}, text("Test Owner", 64)},
    {0xD1D1, 7, "", {}, text("Test Owner", 64)},
    {0xD1D9, 3, "00000000", numbers({0x0, 0x3, 0x5, 0x8, 0xB, 0xD, 0x10, 0x13, 0x15, 0x18})},
    {0xD1BA, 3, "00000000", numbers({0x1, 0x2, 0x0})},
    {0xD1BE, 3, "14000000 00000000 00000000 19000000 0c000000", {}},
    {0xD1BC, 3, "01000000", numbers({0x0, 0x1})},
    {0xD1B8, 3, "00000000", {}},
    {0xD1D3, 7,
        "64000000 60000000 09000900 4014800d 4014800d 6c005800 58005800 81005800 58005800 6c005600 "
        "6b006b00 6b008300 6b006b00 6b005600 0000a4fc 5c03a8fa 00005805 a4fc5c03 0000e702 89018901 "
        "00000000 000077fe 77fe19fd 00001000 0000ffff",
        {}},
    {0xD1D8, 1,
        "45462d53 31352d38 356d6d20 662f332e 352d352e 36204953 2055534d 00000000 00000000 00000000 "
        "00000000 00000000 00000000 00000000 00000000 00000000",
        {}},
    {0xD17F, 1, "", {}},
    {0xD1B7, 1, "01000000", {}},
    {0xD1B9, 7, "26000000 00000000 03000000 3a000000 39000380 00000000 03000000 32000000 3a000380 0000", {}},
    {0xD1DB, 7, "00000000 03000000 2f000000 2800", {}},
    {0xD1DC, 3, "00000000", numbers({0x0, 0x1, 0x2})},
    {0xD1DF, 3, "00000000", {}},
    {0xD1BD, 1, "00000000", {}},
    {0xD1C1, 3, "00000000", numbers({0x0, 0x1, 0x2, 0x3})},
    {0xD1C0, 1, "00000000", {}},
    {0xD1BF, 7, "00000000", {}},
    {0xD1C4, 1, "00000000", {}},
    {0xD1C2, 1, "00000000", {}},
    {0xD1C5, 3, "00000000", {}},
    {0xD194, 3, "00000000", numbers({0x0, 0x2, 0x7, 0x1})},
    {0xD198, 1, "ff000000", {}},
    {0xD1C7, 7, "00000000", {}},
};

} // namespace

const std::vector<Property>& properties()
{
    static const std::vector<Property> all = [] {
        std::vector<Property> out;
        for (const Row& row : kRows) {
            Property p;
            p.code = row.code;
            p.access = row.access;
            std::string values(row.values);
            for (size_t start = 0; !values.empty() && start <= values.size();) {
                const size_t bar = std::min(values.find('|', start), values.size());
                p.values.push_back(hex(values.substr(start, bar - start).c_str()));
                start = bar + 1;
            }
            p.offered = row.offered;
            p.asked = row.asked;
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

std::vector<uint8_t> statusRecord()
{
    return hex("01000200");
}

std::vector<uint8_t> viewfinderHistogram(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint32_t> counts(256 * 4, 0);
    ZQImageFile picture;
    picture.setAttribute(CString("samplesize", -1), ZQVariant(int32_t(4)));
    const int loaded = picture.load(CByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size())),
                                    ZQImageFile::ffJpeg, CImageLoader::lfFast, nullptr);
    const int channels = picture.numChannels();
    const bool readable = loaded == ZQ_OK && picture.isCreated();
    if (readable && (channels == 1 || channels >= 3) && picture.bytesPerPixel() == channels) {
        for (int y = 0; y < picture.height(); ++y) {
            const uint8_t* row = picture.scanline(y);
            for (int x = 0; row && x < picture.width(); ++x) {
                const uint8_t* px = row + size_t(x) * size_t(channels);
                const uint32_t r = px[0], g = px[channels == 1 ? 0 : 1], b = px[channels == 1 ? 0 : 2];
                const uint32_t brightness = (299 * r + 587 * g + 114 * b + 500) / 1000;
                ++counts[4 * brightness];
                ++counts[4 * r + 1];
                ++counts[4 * g + 2];
                ++counts[4 * brightness + 3];
            }
        }
    }
    std::vector<uint8_t> out;
    out.reserve(counts.size() * 4);
    for (uint32_t c : counts) {
        const std::vector<uint8_t> w = le32(c);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

} // namespace canoneos60d
