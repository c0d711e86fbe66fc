// The stream form of ZQImage: version, the first 36 bytes of the description record, the
// data format, the compression and the raw rows, all integers 32-bit little-endian.

#include "codec/codeclimits_p.h"
#include "zqimage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kVersion100 = 100;
constexpr uint32_t kVersion200 = 200;
// Record bytes stored in a stream: the description without its data pointer.
constexpr uint32_t kStoredRecordSize = 36;
constexpr uint32_t kFullRecordSize = 52;
constexpr double kTimeout = 360000.0;

void put32(std::ostream& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

bool get32(std::istream& in, uint32_t& v)
{
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    v = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool get32(std::istream& in, int32_t& v)
{
    uint32_t u = 0;
    if (!get32(in, u))
        return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool skip(std::istream& in, int64_t bytes)
{
    if (bytes <= 0)
        return true;
    in.ignore(bytes);
    return in.gcount() == bytes;
}

// Whether the stream holds at least `bytes` more; true when it cannot tell (not seekable).
bool holdsAtLeast(std::istream& in, int64_t bytes)
{
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return true;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in)
        return true;
    return static_cast<int64_t>(end - here) >= bytes;
}

// The UTF-8 form of a wide path (UTF-32 here); false for a value that is no character.
bool utf8Path(const std::wstring& wide, std::string& out)
{
    out.clear();
    for (wchar_t w : wide) {
        const uint32_t c = static_cast<uint32_t>(w);
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return !out.empty();
}

} // namespace

ZQI_DataFormat ZQIDF_ConvertV100ToV200(int32_t format)
{
    static const ZQI_DataFormat kFormats[] = {ZQIDF_Gray8, ZQIDF_Gray16, ZQIDF_RGB8, ZQIDF_RGB16,
                                              ZQIDF_RGBA8, ZQIDF_RGBA16, ZQIDF_ARGB8, ZQIDF_ARGB16};
    return format >= 1 && format <= 8 ? kFormats[format - 1] : ZQIDF_None;
}

bool ZQImage::Save(std::ostream& out, ZQI_Compression compression) const
{
    ZQImageInfo info;
    if (!FillInfo(&info))
        return false;
    const uint32_t written = compression == ZQIC_Raw ? 0u : static_cast<uint32_t>(compression);
    put32(out, kVersion200);
    put32(out, kStoredRecordSize);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(info.width));
    put32(out, static_cast<uint32_t>(info.height));
    put32(out, static_cast<uint32_t>(info.stride));
    put32(out, static_cast<uint32_t>(info.pixelType));
    put32(out, static_cast<uint32_t>(info.channelCode));
    put32(out, static_cast<uint32_t>(info.deleteData));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(m_format));
    put32(out, written);
    // The description holds sizes only for an image with pixels; rows follow only then.
    if (info.width != 0 && info.height != 0 && written == ZQIC_None) {
        auto* self = const_cast<ZQImage*>(this);
        if (!self->LockData(ZQDataLock::Read, kTimeout))
            return false;
        for (int y = 0; y < m_height && out; ++y)
            out.write(reinterpret_cast<const char*>(PixelAddress(0, y)), info.stride);
        self->UnlockData(ZQDataLock::Read);
    }
    return static_cast<bool>(out);
}

bool ZQImage::Save(const std::wstring& path, ZQI_Compression compression) const
{
    std::string name;
    if (!utf8Path(path, name))
        return false;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out || !Save(out, compression))
        return false;
    out.close();
    return !out.fail();
}

bool ZQImage::LoadHeader(std::istream& in, ZQImageInfo& info, ZQI_DataFormat& format)
{
    uint32_t version = 0;
    uint32_t recordSize = 0;
    if (!get32(in, version) || (version != kVersion100 && version != kVersion200))
        return false;
    // The record is read into a record of our own, whatever size the stream claims; the
    // stored form holds 36 bytes, and bytes of a longer record (up to the full 52, the
    // data pointer's place) are skipped.
    if (!get32(in, recordSize) || recordSize < kStoredRecordSize || recordSize > kFullRecordSize)
        return false;
    ZQImageInfo read;
    if (!get32(in, read.reserved1) || !get32(in, read.width) || !get32(in, read.height) ||
        !get32(in, read.stride) || !get32(in, read.pixelType) || !get32(in, read.channelCode) ||
        !get32(in, read.deleteData) || !get32(in, read.reserved2) || !skip(in, recordSize - kStoredRecordSize))
        return false;
    read.size = kFullRecordSize;
    read.deleteData = 0; // nothing from a stream may make an image delete a buffer
    int32_t stored = 0;
    if (!get32(in, stored))
        return false;
    const ZQI_DataFormat f = version == kVersion100 ? ZQIDF_ConvertV100ToV200(stored)
                                                    : static_cast<ZQI_DataFormat>(stored);
    if (version == kVersion100 && f == ZQIDF_None)
        return false;

    const int64_t width = read.width;
    const int64_t height = read.height;
    if (width < 0 || height < 0)
        return false;
    if (width != 0 && height != 0) {
        // Checked in 64 bits before anything is allocated: a format of the table, sizes
        // an image can have, and rows at least as long as their pixels.
        const int64_t pixelSize = static_cast<int64_t>(ZQI_BytesPerSample(f)) * ZQI_Channels(f);
        if (pixelSize == 0 || width > zqi::codec::kMaxSide || height > zqi::codec::kMaxSide ||
            width * height > zqi::codec::kMaxPixels || read.stride < width * pixelSize)
            return false;
    }
    info = read;
    format = f;
    return true;
}

bool ZQImage::Load(std::istream& in)
{
    ZQImageInfo info;
    ZQI_DataFormat format = ZQIDF_None;
    uint32_t compression = 0;
    if (!LoadHeader(in, info, format) || !get32(in, compression))
        return false;
    if (info.width == 0 || info.height == 0) {
        Done();
        return true;
    }
    // Everything is read into an image of its own, which replaces this one only once the
    // load has succeeded: a refused load leaves the image as it was.
    ZQImage loaded;
    loaded.SetMemAllocationPolicy(m_memAllocationPolicy);
    if (m_width == info.width && m_height == info.height && m_format == format)
        loaded.m_colorSpace = m_colorSpace;
    ZQImageInfo own;
    own.width = info.width;
    own.height = info.height;
    if (compression != ZQIC_None) {
        // A header-only stream: the pixels are not part of it.
        loaded.Init(&own, format, true);
        return !loaded.IsEmpty() && MoveImage(&loaded, false);
    }
    const int64_t rowSize = info.stride;
    const std::istream::pos_type here = in.tellg();
    const bool sized = here != std::istream::pos_type(-1);
    if (sized && !holdsAtLeast(in, rowSize * info.height))
        return false;
    const int64_t pixelBytes = static_cast<int64_t>(info.width) * ZQI_BytesPerSample(format) * ZQI_Channels(format);
    const int64_t keep = std::min(rowSize, pixelBytes);
    std::vector<uint8_t> staged;
    if (!sized) {
        // A stream that cannot tell its length may hold far fewer rows than its header
        // claims: the rows are gathered as they arrive, so memory follows the bytes read,
        // and the image is made only once all of them are there.
        constexpr int64_t kChunk = int64_t(1) << 20;
        std::vector<char> row(static_cast<size_t>(std::min(rowSize, kChunk)));
        for (int y = 0; y < info.height; ++y) {
            int64_t done = 0;
            while (done < rowSize) {
                const int64_t want = std::min<int64_t>(rowSize - done, static_cast<int64_t>(row.size()));
                in.read(row.data(), want);
                if (in.gcount() != want)
                    return false;
                if (done < keep) {
                    const int64_t used = std::min(want, keep - done);
                    staged.insert(staged.end(), row.begin(), row.begin() + used);
                }
                done += want;
            }
        }
    }
    loaded.Init(&own, format, true);
    if (loaded.IsEmpty() || !loaded.LockData(ZQDataLock::ReadWrite, kTimeout))
        return false;
    const int64_t stride = loaded.m_stride < 0 ? -static_cast<int64_t>(loaded.m_stride) : loaded.m_stride;
    const int64_t copy = std::min(keep, stride);
    bool ok = true;
    for (int y = 0; y < loaded.m_height && ok; ++y) {
        auto* target = reinterpret_cast<char*>(loaded.PixelAddress(0, y));
        if (sized) {
            in.read(target, copy);
            ok = in.gcount() == copy && skip(in, rowSize - copy);
        } else {
            std::memcpy(target, staged.data() + keep * y, static_cast<size_t>(copy));
        }
    }
    loaded.UnlockData(ZQDataLock::ReadWrite);
    return ok && MoveImage(&loaded, false);
}

bool ZQImage::Load(const std::wstring& path)
{
    std::string name;
    if (!utf8Path(path, name))
        return false;
    std::ifstream in(name, std::ios::binary);
    return in && Load(in);
}
