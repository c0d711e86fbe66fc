// Texture databases: TGA import against ImageMagick's own decoding, the file format
// written, flushed and read back, lying and truncated files, the write-back's safety on a
// full disk, the changes and their signals, and the list of databases.

#include "common/cpixelbuffer.h"
#include "support/guitestlog.h"
#include "texturesystem/ctexturedb.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurpFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void putLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t le32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Bytes toBytes(const CByteArrayRef& array)
{
    const auto* p = static_cast<const uint8_t*>(array.getData());
    return p ? Bytes(p, p + array.getSize()) : Bytes();
}

bool haveConvert() { return std::system("convert -version >/dev/null 2>&1") == 0; }

std::string runCapture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A TGA header followed by the given body.
Bytes tga(uint8_t type, uint16_t width, uint16_t height, uint8_t bits, uint8_t descriptor, const Bytes& body)
{
    Bytes out = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                 uint8_t(height >> 8), bits, descriptor};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A database file: the given names and 24-byte records (0x1400) or 20-byte ones (0x1300).
struct RawRecord
{
    std::string name;
    uint32_t width, height, bytesPerLine, bpp, channels, offset;
};

Bytes databaseFile(uint32_t version, const std::vector<RawRecord>& records, const Bytes& tail = {})
{
    Bytes out = {'T', 'E', 'X', 'T', 'U', 'R', 'E', 'S'};
    putLe32(out, version);
    putLe32(out, uint32_t(records.size()));
    for (const RawRecord& r : records) {
        putLe32(out, uint32_t(r.name.size() + 1));
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(0);
    }
    for (const RawRecord& r : records) {
        putLe32(out, r.width);
        putLe32(out, r.height);
        putLe32(out, r.bytesPerLine);
        putLe32(out, r.bpp);
        if (version == 0x1400)
            putLe32(out, r.channels);
        putLe32(out, r.offset);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

CPixelBuffer patternImage(int width, int height, int channels, int seed)
{
    CPixelBuffer image;
    image.create(width, height, channels * 8, channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x)
            image.scanline(y)[x] = uint8_t(seed + x * 7 + y * 13);
    return image;
}

class TextureDbFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    CString cpath(const std::string& name) const { return CString(path(name).c_str()); }

    QTemporaryDir dir;
};

} // namespace

// ---- TGA files

// ImageMagick writes the TGA files (24 and 32 bits, raw and run-length, both origins); our
// import must yield exactly the pixels ImageMagick itself reads from them, as RGB(A) rows
// from the top. ImageMagick reads the rows in file order and keeps the origin as the
// image's orientation, so its reference is taken after -auto-orient applies it. The
// picture has runs longer than a packet and runs across rows.
TEST_F(TextureDbFiles, TgaImportMatchesImageMagick)
{
    if (!haveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const int width = 150, height = 7;
    Bytes pam;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool run = x >= 20 && x < 130;
            pam.push_back(run ? 200 : uint8_t(x * 3 + y * 40));
            pam.push_back(run ? 10 : uint8_t(x * 11));
            pam.push_back(run ? uint8_t(y * 30) : uint8_t(y * 50 + x));
            pam.push_back(run ? 255 : uint8_t(100 + x + y * 9));
        }
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height)
        + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), pam.begin(), pam.end());
    spit(path("source.pam"), file);

    struct Case
    {
        const char* name;
        const char* options;
        int channels;
    };
    const Case cases[] = {
        {"rgba_raw_top", "-compress None -orient TopLeft", 4},
        {"rgba_raw_bottom", "-compress None -orient BottomLeft", 4},
        {"rgba_rle_top", "-compress RLE -orient TopLeft", 4},
        {"rgba_rle_bottom", "-compress RLE -orient BottomLeft", 4},
        {"rgb_raw_top", "-alpha off -compress None -orient TopLeft", 3},
        {"rgb_raw_bottom", "-alpha off -compress None -orient BottomLeft", 3},
        {"rgb_rle_top", "-alpha off -compress RLE -orient TopLeft", 3},
        {"rgb_rle_bottom", "-alpha off -compress RLE -orient BottomLeft", 3},
    };
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->initVirtual(), CTextureDb::tdOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tgaPath = path(std::string(c.name) + ".tga");
        ASSERT_EQ(std::system(("convert '" + path("source.pam") + "' " + c.options + " '" + tgaPath + "'").c_str()), 0);
        const std::string reference = runCapture("convert '" + tgaPath + "' -auto-orient -depth 8 rgba:-");
        ASSERT_EQ(reference.size(), size_t(width * height * 4));

        ASSERT_EQ(db->addTextureFromFile(CString(tgaPath.c_str()), c.name), CTextureDb::tdOk);
        const uint32_t hash = CString(c.name).hash();
        const CTextureDb::ImageInfo info = db->textureInfo(hash);
        EXPECT_EQ(info.width, uint32_t(width));
        EXPECT_EQ(info.height, uint32_t(height));
        EXPECT_EQ(info.numChannels, c.channels);
        EXPECT_EQ(info.bpp, uint32_t(c.channels * 8));
        EXPECT_EQ(info.bytesPerLine, uint32_t(width * c.channels));

        const Bytes ours = toBytes(db->textureData(hash));
        ASSERT_EQ(ours.size(), size_t(width * height * c.channels));
        Bytes expected;
        for (size_t i = 0; i < reference.size(); i += 4)
            expected.insert(expected.end(), reference.begin() + long(i), reference.begin() + long(i) + c.channels);
        EXPECT_EQ(ours, expected);
    }
}

// Hand-made files for what ImageMagick does not write: a last run-length packet that claims
// more pixels than remain, other origins, streams cut short, and pixel formats that are not
// supported. A file the converter cannot read is refused when it is imported.
TEST_F(TextureDbFiles, TgaEdgeFilesDecodeExactlyOrAreRefused)
{
    struct Case
    {
        const char* name;
        Bytes file;
        Bytes expected; // empty: refused
    };
    const Case cases[] = {
        // 2 x 1, 24 bits, one repeat packet of 4 pixels: only two are kept, and BGR becomes RGB.
        {"overlong_last_packet", tga(10, 2, 1, 24, 0x20, {0x83, 1, 2, 3}), {3, 2, 1, 3, 2, 1}},
        // 1 x 2, 32 bits raw, bottom row first in the file.
        {"bottom_origin", tga(2, 1, 2, 32, 0x08, {1, 2, 3, 4, 5, 6, 7, 8}), {7, 6, 5, 8, 3, 2, 1, 4}},
        // 2 x 1 from right to left.
        {"right_origin", tga(2, 2, 1, 24, 0x30, {1, 2, 3, 4, 5, 6}), {6, 5, 4, 3, 2, 1}},
        {"raw_truncated", tga(2, 2, 2, 24, 0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {}},
        {"rle_truncated_in_literal", tga(10, 4, 1, 24, 0x20, {0x03, 1, 2, 3, 4, 5, 6}), {}},
        {"rle_truncated_before_packet", tga(10, 4, 1, 24, 0x20, {0x81, 1, 2, 3}), {}},
        {"sixteen_bits", tga(2, 1, 1, 16, 0x20, {1, 2}), {}},
    };
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->initVirtual(), CTextureDb::tdOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path(std::string(c.name) + ".tga"), c.file);
        const CTextureDb::Errors result = db->addTextureFromFile(cpath(std::string(c.name) + ".tga"), c.name);
        EXPECT_EQ(result, c.expected.empty() ? CTextureDb::tdWrongFormat : CTextureDb::tdOk);
        EXPECT_EQ(toBytes(db->textureData(CString(c.name).hash())), c.expected);
    }

    // A source cut after its import yields no data, and the write-back refuses to go on
    // without it.
    auto edited = std::make_shared<CTextureDb>();
    ASSERT_EQ(edited->init(cpath("cut.tdb"), CTextureDb::omCreate), CTextureDb::tdOk);
    spit(path("later_cut.tga"), tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(edited->addTextureFromFile(cpath("later_cut.tga"), "later_cut"), CTextureDb::tdOk);
    fs::resize_file(path("later_cut.tga"), 20);
    EXPECT_TRUE(edited->textureData(CString("later_cut").hash()).isEmpty());
    EXPECT_EQ(edited->flush(), CTextureDb::tdFailed);
    EXPECT_FALSE(fs::exists(path("cut.tdb")));
}

TEST_F(TextureDbFiles, ImportRefusesWhatIsNoTga)
{
    spit(path("three.bin"), {0, 0, 2});
    spit(path("picture.bmp"), {'B', 'M', 0, 0, 0, 0, 0, 0});
    spit(path("mapped.tga"), tga(1, 1, 1, 8, 0, {0}));
    spit(path("empty.tga"), tga(2, 0, 1, 24, 0, {}));
    spit(path("good.tga"), tga(2, 1, 1, 24, 0, {1, 2, 3}));
    spit(path("db.tdb"), databaseFile(0x1400, {}));
    struct Case
    {
        std::string file;
        const char* name;
        CTextureDb::Errors expected;
    };
    const Case cases[] = {
        {"missing.tga", "a", CTextureDb::tdCannotOpen},
        {"three.bin", "a", CTextureDb::tdReadError},
        {"db.tdb", "a", CTextureDb::tdFailed},
        {"picture.bmp", "a", CTextureDb::tdWrongFormat},
        {"mapped.tga", "a", CTextureDb::tdWrongFormat},
        {"empty.tga", "a", CTextureDb::tdWrongFormat},
        {"good.tga", "", CTextureDb::tdBadName},
        {"good.tga", "first", CTextureDb::tdOk},
        {"good.tga", "first", CTextureDb::tdBadName},
    };
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->initVirtual(), CTextureDb::tdOk);
    for (const Case& c : cases)
        EXPECT_EQ(db->addTextureFromFile(cpath(c.file), c.name), c.expected) << c.file << " as " << c.name;
    EXPECT_EQ(db->numTextures(), 1u);
    EXPECT_TRUE(CTextureDb::isTextureDb(cpath("db.tdb")));
    EXPECT_FALSE(CTextureDb::isTextureDb(cpath("good.tga")));
    EXPECT_FALSE(CTextureDb::isTextureDb(CString()));
}

// ---- The file format

TEST_F(TextureDbFiles, WrittenFlushedAndReopenedDatabaseIsTheSame)
{
    spit(path("rgb.tga"), tga(10, 3, 2, 24, 0x20, {0x85, 10, 20, 30}));
    const CPixelBuffer rgba = patternImage(5, 4, 4, 1);
    const CPixelBuffer rgb = patternImage(3, 3, 3, 9);
    {
        auto db = std::make_shared<CTextureDb>();
        ASSERT_EQ(db->init(cpath("new.tdb"), CTextureDb::omCreate), CTextureDb::tdOk);
        EXPECT_FALSE(fs::exists(path("new.tdb"))) << "nothing is written before the flush";
        ASSERT_EQ(db->addTextureFromData("frame", rgba), CTextureDb::tdOk);
        ASSERT_EQ(db->addTextureFromFile(cpath("rgb.tga"), "from_tga"), CTextureDb::tdOk);
        ASSERT_EQ(db->addTextureFromData("blank", rgb), CTextureDb::tdOk);
        ASSERT_EQ(db->flush(), CTextureDb::tdOk);
        // Read back from the written file, in the same object.
        EXPECT_EQ(toBytes(db->textureData(CString("frame").hash())), toBytes(rgba.data()));
        // Nothing changed since: nothing is written.
        struct stat before {};
        ::stat(path("new.tdb").c_str(), &before);
        EXPECT_EQ(db->flush(), CTextureDb::tdOk);
        struct stat after {};
        ::stat(path("new.tdb").c_str(), &after);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init(cpath("new.tdb")), CTextureDb::tdOk);
    EXPECT_FALSE(db->canEdit());
    ASSERT_EQ(db->numTextures(), 3u);
    EXPECT_EQ(db->textureName(db->textureHashByOrd(0)), CString("frame"));
    EXPECT_EQ(db->textureName(db->textureHashByOrd(1)), CString("from_tga"));
    EXPECT_EQ(db->textureName(db->textureHashByOrd(2)), CString("blank"));
    EXPECT_EQ(db->textureHashByOrd(3), 0u);
    const CPixelBuffer frame = db->textureImage(CString("frame").hash());
    EXPECT_EQ(frame.width(), 5);
    EXPECT_EQ(frame.height(), 4);
    EXPECT_EQ(frame.numChannels(), 4);
    EXPECT_EQ(toBytes(frame.data()), toBytes(rgba.data()));
    EXPECT_EQ(toBytes(db->textureData(CString("from_tga").hash())),
              Bytes({30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10}));
    EXPECT_EQ(db->textureInfo(CString("from_tga").hash()).numChannels, 3);
    EXPECT_EQ(toBytes(db->textureData(CString("blank").hash())), toBytes(rgb.data()));
    EXPECT_TRUE(db->textureImage(CString("nothing").hash()).isEmpty());

    // The layout: magic, version 0x1400, the names, the table, then the blocks in order
    // without gaps.
    const Bytes file = slurpFile(path("new.tdb"));
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "TEXTURES");
    EXPECT_EQ(le32(file, 8), 0x1400u);
    EXPECT_EQ(le32(file, 12), 3u);
    size_t at = 16;
    for (const char* name : {"frame", "from_tga", "blank"}) {
        EXPECT_EQ(le32(file, at), uint32_t(std::strlen(name) + 1));
        at += 4 + le32(file, at);
    }
    size_t block = at + 3 * 24;
    for (int i = 0; i < 3; ++i) {
        const size_t record = at + size_t(i) * 24;
        EXPECT_EQ(le32(file, record + 20), block) << "record " << i;
        EXPECT_EQ(le32(file, block), le32(file, record + 8) * le32(file, record + 4));
        block += 4 + le32(file, block);
    }
    EXPECT_EQ(block, file.size());
}

TEST_F(TextureDbFiles, EditedDatabaseKeepsItsOrderThroughAWriteBack)
{
    {
        auto db = std::make_shared<CTextureDb>();
        ASSERT_EQ(db->init(cpath("edit.tdb"), CTextureDb::omCreate), CTextureDb::tdOk);
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(db->addTextureFromData(name, patternImage(2, 2, 4, name[0])), CTextureDb::tdOk);
        ASSERT_EQ(db->flush(), CTextureDb::tdOk);
    }
    ::chmod(path("edit.tdb").c_str(), 0640);
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init(cpath("edit.tdb"), CTextureDb::omEdit), CTextureDb::tdOk);
    EXPECT_TRUE(db->canEdit());
    EXPECT_EQ(db->removeTextureFromDb("b"), CTextureDb::tdOk);
    EXPECT_EQ(db->removeTextureFromDb("b"), CTextureDb::tdBadName);
    const CPixelBuffer replaced = patternImage(3, 1, 4, 77);
    EXPECT_EQ(db->setTextureImage("a", replaced), CTextureDb::tdOk);
    EXPECT_EQ(db->setTextureImage("zzz", replaced), CTextureDb::tdBadName);
    EXPECT_EQ(db->addTextureFromData("d", patternImage(1, 1, 3, 5)), CTextureDb::tdOk);
    // Until the write-back the untouched texture still reads from the old file.
    EXPECT_EQ(toBytes(db->textureData(CString("c").hash())), toBytes(patternImage(2, 2, 4, 'c').data()));
    ASSERT_EQ(db->flush(), CTextureDb::tdOk);
    struct stat st {};
    ::stat(path("edit.tdb").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a rewritten database keeps its permissions";

    auto reread = std::make_shared<CTextureDb>();
    ASSERT_EQ(reread->init(cpath("edit.tdb")), CTextureDb::tdOk);
    ASSERT_EQ(reread->numTextures(), 3u);
    EXPECT_EQ(reread->textureName(reread->textureHashByOrd(0)), CString("a"));
    EXPECT_EQ(reread->textureName(reread->textureHashByOrd(1)), CString("c"));
    EXPECT_EQ(reread->textureName(reread->textureHashByOrd(2)), CString("d"));
    EXPECT_EQ(reread->textureSize(CString("a").hash()), CSizex<int>(3, 1));
    EXPECT_EQ(toBytes(reread->textureData(CString("a").hash())), toBytes(replaced.data()));
    EXPECT_EQ(reread->textureInfo(CString("d").hash()).numChannels, 3);
    // Only the database file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 1);
}

TEST_F(TextureDbFiles, OldVersionDerivesChannelsFromBitsPerPixel)
{
    Bytes blocks;
    putLe32(blocks, 3);
    blocks.insert(blocks.end(), {1, 2, 3});
    const std::vector<RawRecord> records = {{"rgb", 1, 1, 3, 24, 0, 0}, {"odd", 1, 1, 2, 16, 0, 0}};
    Bytes file = databaseFile(0x1300, records);
    const uint32_t dataAt = uint32_t(file.size());
    file = databaseFile(0x1300, {{"rgb", 1, 1, 3, 24, 0, dataAt}, {"odd", 1, 1, 2, 16, 0, dataAt}}, blocks);
    spit(path("old.tdb"), file);
    GuiTestLog log;
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init(cpath("old.tdb")), CTextureDb::tdOk);
    EXPECT_EQ(db->textureInfo(CString("rgb").hash()).numChannels, 3);
    EXPECT_EQ(db->textureInfo(CString("odd").hash()).numChannels, 0);
    // The table reader that met the record reports it.
    EXPECT_TRUE(log.contains("Assertion failed: false at CTextureDb::Errors CTextureDataBasePrivate::readTables("));
    EXPECT_EQ(toBytes(db->textureData(CString("rgb").hash())), Bytes({1, 2, 3}));
}

// Lying and truncated files: every count and length is checked against the file before it
// sizes anything, and a bad header is an error, not a half-read database.
TEST_F(TextureDbFiles, LyingAndTruncatedFilesAreRefused)
{
    const Bytes good = databaseFile(0x1400, {{"frame", 1, 1, 4, 32, 4, 0}});
    auto withCount = [&](uint32_t count) {
        Bytes b = good;
        b[12] = uint8_t(count), b[13] = uint8_t(count >> 8), b[14] = uint8_t(count >> 16), b[15] = uint8_t(count >> 24);
        return b;
    };
    auto withNameLength = [&](uint32_t length) {
        Bytes b = good;
        b[16] = uint8_t(length), b[17] = uint8_t(length >> 8), b[18] = uint8_t(length >> 16), b[19] = uint8_t(length >> 24);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes file;
        CTextureDb::Errors expected;
    };
    const Case cases[] = {
        {"five_bytes", {'T', 'E', 'X', 'T', 'U'}, CTextureDb::tdReadError},
        {"wrong_magic", {'T', 'E', 'X', 'T', 'U', 'R', 'E', 'Z', 0, 0x14, 0, 0, 0, 0, 0, 0}, CTextureDb::tdWrongFormat},
        {"no_version", {'T', 'E', 'X', 'T', 'U', 'R', 'E', 'S', 0, 0x14}, CTextureDb::tdReadError},
        {"version_1200", databaseFile(0x1200, {}), CTextureDb::tdFailed},
        {"no_count", Bytes(good.begin(), good.begin() + 14), CTextureDb::tdReadError},
        {"count_of_four_billion", withCount(0xFFFFFFFFu), CTextureDb::tdReadError},
        {"count_one_too_many", withCount(2), CTextureDb::tdReadError},
        {"name_length_zero", withNameLength(0), CTextureDb::tdReadError},
        {"name_length_negative", withNameLength(0x80000000u), CTextureDb::tdReadError},
        {"name_length_past_the_end", withNameLength(4000), CTextureDb::tdReadError},
        {"name_of_a_nul", databaseFile(0x1400, {{"", 1, 1, 4, 32, 4, 0}}), CTextureDb::tdReadError},
        {"table_cut_short", Bytes(good.begin(), good.end() - 3), CTextureDb::tdReadError},
        {"empty_database", databaseFile(0x1400, {}), CTextureDb::tdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path(c.name), c.file);
        auto db = std::make_shared<CTextureDb>();
        EXPECT_EQ(db->init(cpath(c.name)), c.expected);
    }
}

TEST_F(TextureDbFiles, DataBlocksThatLieGiveNoData)
{
    Bytes table = databaseFile(0x1400, {{"a", 2, 2, 8, 32, 4, 0}, {"b", 2, 2, 8, 32, 4, 0}, {"c", 1, 1, 4, 32, 4, 0}});
    const uint32_t blocks = uint32_t(table.size());
    Bytes tail;
    putLe32(tail, 0xFFFFFFF0u); // a count of 4 GB over a 4-byte rest
    putLe32(tail, 1);
    spit(path("lying.tdb"), databaseFile(0x1400,
                                         {{"a", 2, 2, 8, 32, 4, blocks},
                                          {"b", 2, 2, 8, 32, 4, blocks + 4},
                                          {"c", 1, 1, 4, 32, 4, 0xFFFFFF00u}},
                                         tail));
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init(cpath("lying.tdb")), CTextureDb::tdOk);
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(db->textureData(CString(name).hash()).isEmpty()) << name;
}

TEST_F(TextureDbFiles, OpeningAsksForWhatExists)
{
    spit(path("db.tdb"), databaseFile(0x1400, {}));
    auto db = std::make_shared<CTextureDb>();
    EXPECT_EQ(db->init(CString()), CTextureDb::tdCannotOpen);
    // A missing file is an error whether read or edited, and nothing is created.
    EXPECT_EQ(db->init(cpath("missing.tdb")), CTextureDb::tdCannotOpen);
    EXPECT_EQ(db->init(cpath("missing.tdb"), CTextureDb::omEdit), CTextureDb::tdCannotOpen);
    EXPECT_FALSE(fs::exists(path("missing.tdb")));
    EXPECT_EQ(db->init(cpath("nofolder/new.tdb"), CTextureDb::omCreate), CTextureDb::tdCannotOpen);
    EXPECT_EQ(db->init(cpath("nofolder/x.tdb")), CTextureDb::tdCannotOpen);
    ASSERT_EQ(db->init(cpath("db.tdb")), CTextureDb::tdOk);
    EXPECT_EQ(db->init(cpath("db.tdb")), CTextureDb::tdFailed);

    // Read only: imports and replacements are refused before the source is opened, and
    // removals are possible but cannot be written back.
    spit(path("one.tga"), tga(2, 1, 1, 24, 0, {1, 2, 3}));
    EXPECT_EQ(db->addTextureFromFile(cpath("missing.tga"), "x"), CTextureDb::tdFailed);
    EXPECT_EQ(db->flush(), CTextureDb::tdOk);
    ASSERT_EQ(db->addTextureFromData("x", patternImage(1, 1, 4, 0)), CTextureDb::tdOk);
    EXPECT_EQ(db->setTextureImage("x", patternImage(1, 1, 4, 1)), CTextureDb::tdFailed);
    const Bytes before = slurpFile(path("db.tdb"));
    EXPECT_EQ(db->flush(), CTextureDb::tdFailed);
    EXPECT_EQ(slurpFile(path("db.tdb")), before);

    auto memory = std::make_shared<CTextureDb>();
    ASSERT_EQ(memory->initVirtual(), CTextureDb::tdOk);
    EXPECT_TRUE(memory->canEdit());
    EXPECT_TRUE(memory->fileName().isEmpty());
    EXPECT_EQ(memory->addTextureFromData("x", CPixelBuffer()), CTextureDb::tdReadError);
    ASSERT_EQ(memory->addTextureFromData("x", patternImage(1, 1, 4, 0)), CTextureDb::tdOk);
    EXPECT_EQ(memory->flush(), CTextureDb::tdFailed);
    EXPECT_EQ(memory->addTexturesFromDb(cpath("db.tdb")), CTextureDb::tdFailed);
}

TEST_F(TextureDbFiles, ChangesAnnounceThemselvesAndListenersMayCallBack)
{
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->initVirtual(), CTextureDb::tdOk);
    std::vector<std::string> events;
    auto record = [&](const char* kind) {
        return [&, kind](const std::shared_ptr<CTextureDb>& from, uint32_t hash) {
            EXPECT_EQ(from, db);
            // Called with no lock held: reading the database back works from here.
            const CString name = from->textureName(hash);
            events.push_back(std::string(kind) + ":" + std::string(name.data() ? name.data() : "") + ":"
                             + std::to_string(from->numTextures()));
        };
    };
    CSlot added = db->signal_textureAdded().connect(record("added"));
    CSlot removed = db->signal_textureRemoved().connect(record("removed"));
    CSlot changed = db->signal_textureImageChanged().connect(record("changed"));
    ASSERT_EQ(db->addTextureFromData("one", patternImage(1, 1, 4, 0)), CTextureDb::tdOk);
    ASSERT_EQ(db->setTextureImage("one", patternImage(2, 1, 4, 0)), CTextureDb::tdOk);
    ASSERT_EQ(db->removeTextureFromDb("one"), CTextureDb::tdOk);
    EXPECT_EQ(events, (std::vector<std::string> {"added:one:1", "changed:one:1", "removed::0"}));
}

// ---- A full disk

// The write-back writes beside the old file and renames only a complete, synced file over
// it: a write-back that runs out of space leaves the old database whole under its name,
// no stray file, and the database still reading its textures. The test mounts a small tmpfs
// in a private mount namespace (running itself again under unshare), and is skipped where
// that is not allowed.
// An image given in memory waits in a file of the temporary folder that has no name there:
// a process that ends without releasing its databases, or is killed, leaves nothing.
TEST_F(TextureDbFiles, ImagesGivenInMemoryLeaveNoFileInTheTemporaryFolder)
{
    const std::string folder = path("tmp");
    ASSERT_TRUE(fs::create_directory(folder));
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", folder.c_str(), 1);
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->initVirtual(), CTextureDb::tdOk);
    const CPixelBuffer first = patternImage(5, 3, 4, 1);
    const CPixelBuffer second = patternImage(2, 7, 3, 9);
    const bool added = db->addTextureFromData("balloon", first) == CTextureDb::tdOk;
    const bool changed = added && db->setTextureImage("balloon", second) == CTextureDb::tdOk;
    const bool addedAgain = db->addTextureFromData("other", first) == CTextureDb::tdOk;
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(added && changed && addedAgain);

    EXPECT_TRUE(fs::is_empty(folder)) << "a record has a name in the temporary folder";
    EXPECT_EQ(toBytes(db->textureData(CString("balloon").hash())), toBytes(second.data()));
    EXPECT_EQ(toBytes(db->textureData(CString("other").hash())), toBytes(first.data()));
}

TEST(TextureDbFullDisk, InterruptedWriteBackLeavesTheOldDatabaseWhole)
{
    const char* folder = std::getenv("QR_TDB_TMPFS");
    if (!folder) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const std::string mountPoint = tmp.path().toStdString() + "/small";
        fs::create_directory(mountPoint);
        const std::string log = tmp.path().toStdString() + "/child.log";
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string unshare = std::system("unshare -m true >/dev/null 2>&1") == 0
            ? "unshare -m --propagation private"
            : "unshare -rm --propagation private";
        const std::string command = unshare + " sh -c 'mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; "
            "QR_TDB_TMPFS=\"$1\" exec \"$2\" --gtest_filter=TextureDbFullDisk.*' sh '" + mountPoint + "' '" + self
            + "' >" + log + " 2>&1";
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const Bytes output = slurpFile(log);
        const std::string text(output.begin(), output.end());
        if (code == 77 || code == 127 || (code == 1 && text.find("unshare:") == 0))
            GTEST_SKIP() << "cannot mount a private tmpfs here: " << text;
        EXPECT_EQ(code, 0) << text;
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        return;
    }

    const std::string dbPath = std::string(folder) + "/gui.tdb";
    const CPixelBuffer small = patternImage(16, 16, 4, 3);
    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init(CString(dbPath.c_str()), CTextureDb::omCreate), CTextureDb::tdOk);
    ASSERT_EQ(db->addTextureFromData("small", small), CTextureDb::tdOk);
    ASSERT_EQ(db->flush(), CTextureDb::tdOk);
    const Bytes before = slurpFile(dbPath);

    // 400 x 400 x 4 bytes do not fit in 256 kB.
    ASSERT_EQ(db->addTextureFromData("big", patternImage(400, 400, 4, 1)), CTextureDb::tdOk);
    EXPECT_EQ(db->flush(), CTextureDb::tdFailed);
    EXPECT_EQ(slurpFile(dbPath), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "the unfinished new file is gone";
    EXPECT_EQ(toBytes(db->textureData(CString("small").hash())), toBytes(small.data()));
    EXPECT_EQ(db->numTextures(), 2u);

    // With the big texture gone again the write-back goes through.
    ASSERT_EQ(db->removeTextureFromDb("big"), CTextureDb::tdOk);
    ASSERT_EQ(db->addTextureFromData("second", patternImage(8, 8, 4, 2)), CTextureDb::tdOk);
    EXPECT_EQ(db->flush(), CTextureDb::tdOk);
    auto reread = std::make_shared<CTextureDb>();
    ASSERT_EQ(reread->init(CString(dbPath.c_str())), CTextureDb::tdOk);
    EXPECT_EQ(reread->numTextures(), 2u);
    EXPECT_EQ(toBytes(reread->textureData(CString("small").hash())), toBytes(small.data()));
}

// ---- The list of databases

TEST_F(TextureDbFiles, ListTakesEachFileOnceAndEveryMemoryDatabase)
{
    CListTextureDb list;
    std::vector<std::shared_ptr<CTextureDb>> announced;
    CSlot slot = list.signal_databaseAdded().connect(
        [&](const std::shared_ptr<CTextureDb>& db) { announced.push_back(db); });
    spit(path("one.tdb"), databaseFile(0x1400, {}));
    spit(path("two.tdb"), databaseFile(0x1400, {}));
    spit(path("notes.txt"), {'h', 'i'});

    EXPECT_FALSE(list.addDatabase(CString()));
    EXPECT_FALSE(list.addDatabase(std::shared_ptr<CTextureDb>()));
    EXPECT_FALSE(list.addDatabase(cpath("missing.tdb")));
    EXPECT_FALSE(fs::exists(path("missing.tdb")));
    EXPECT_TRUE(list.addDatabase(cpath("one.tdb")));
    EXPECT_FALSE(list.addDatabase(cpath("one.tdb")));
    auto again = std::make_shared<CTextureDb>();
    ASSERT_EQ(again->init(cpath("one.tdb")), CTextureDb::tdOk);
    EXPECT_FALSE(list.addDatabase(again));
    EXPECT_TRUE(list.existDatabaseWithPath(cpath("one.tdb")));
    EXPECT_FALSE(list.existDatabaseWithPath(CString()));

    for (int i = 0; i < 2; ++i) {
        auto memory = std::make_shared<CTextureDb>();
        memory->initVirtual();
        EXPECT_TRUE(list.addDatabase(memory));
    }
    EXPECT_FALSE(list.addDatabases(cpath("nofolder")));
    EXPECT_TRUE(list.addDatabases(CString(dir.path().toStdString().c_str())));
    EXPECT_TRUE(list.existDatabaseWithPath(cpath("two.tdb")));
    EXPECT_EQ(list.numDatabases(), 4u);
    EXPECT_EQ(announced.size(), 4u);
    EXPECT_EQ(list.database(4), nullptr);
    EXPECT_EQ(list.database(0)->fileName(), cpath("one.tdb"));
}

// ---- Databases in the program's resources

#include <QLibraryInfo>
#include <QResource>

// A database read through a resource path ("#/...") is read only: unchanged it writes
// nothing back, and once changed its write-back fails and leaves everything as it was. The
// resource is compiled at test time with Qt's rcc and registered under a root of its own.
TEST_F(TextureDbFiles, ResourceDatabasesAreReadOnly)
{
    const std::string rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath).toStdString() + "/rcc";
    if (!fs::exists(rcc))
        GTEST_SKIP() << "Qt's rcc is not installed";
    spit(path("res.tdb"), databaseFile(0x1400, {}));
    {
        std::ofstream qrc(path("res.qrc"));
        qrc << "<RCC><qresource prefix=\"/tdbtest\"><file>res.tdb</file></qresource></RCC>\n";
    }
    ASSERT_EQ(std::system(("'" + rcc + "' -binary '" + path("res.qrc") + "' -o '" + path("res.rcc") + "'").c_str()), 0);
    const QString rccPath = QString::fromStdString(path("res.rcc"));
    ASSERT_TRUE(QResource::registerResource(rccPath));

    auto db = std::make_shared<CTextureDb>();
    ASSERT_EQ(db->init("#/tdbtest/res.tdb"), CTextureDb::tdOk);
    EXPECT_FALSE(db->canEdit());
    EXPECT_EQ(db->init("#/tdbtest/res.tdb"), CTextureDb::tdFailed);
    EXPECT_EQ(std::make_shared<CTextureDb>()->init("#/tdbtest/res.tdb", CTextureDb::omEdit), CTextureDb::tdCannotOpen);
    EXPECT_EQ(std::make_shared<CTextureDb>()->init("#/tdbtest/missing.tdb"), CTextureDb::tdCannotOpen);
    EXPECT_EQ(db->flush(), CTextureDb::tdOk);
    ASSERT_EQ(db->addTextureFromData("added", patternImage(1, 1, 4, 0)), CTextureDb::tdOk);
    EXPECT_EQ(db->flush(), CTextureDb::tdFailed);
    EXPECT_EQ(db->numTextures(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 3)
        << "nothing new beside the sources";
    db.reset();
    QResource::unregisterResource(rccPath);
}
