#include "io/filesystem/cfilesystemzip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/capturinglog.h"
#include "support/tempfolder.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds an archive with Python's zipfile: `body` runs with `z` open for writing.
std::string makeZip(const TempFolder& tmp, const std::string& name, const std::string& body)
{
    const std::string script = tmp.write(name + ".py", "import sys, zipfile\n"
                                                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                          + body);
    const std::string zip = tmp.file(name);
    // The system interpreter starts much faster than a version-manager shim.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command = python + " '" + script + "' '" + zip + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return zip;
}

// What the system's unzip tool extracts for one entry.
std::string unzipEntry(const std::string& zip, const std::string& entry)
{
    const std::string command = "unzip -p '" + zip + "' '" + entry + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string readDevice(CIODevice& device)
{
    const CByteArray bytes = device.readAll();
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

std::vector<std::string> listing(CDir& dir)
{
    std::vector<std::string> names;
    const size_t count = dir.count();
    for (size_t i = 0; i < count; ++i)
        names.push_back(dir[i].toStdString());
    return names;
}

const char* const kSample =
    "    z.writestr('a/b/c.txt', 'hello from c')\n"
    "    z.writestr('ten.bin', b'0123456789')\n"
    "    z.writestr('empty.txt', b'')\n"
    "    z.writestr('docs/', b'')\n"
    "    z.writestr(zipfile.ZipInfo('win\\\\b.txt'), b'backslash')\n"
    "    z.writestr('big.txt', ('line of text %d\\n' * 1 % 0) * 5000, compress_type=zipfile.ZIP_DEFLATED)\n"
    "    z.writestr('utf/\\u00e9t\\u00e9.txt', 'summer', compress_type=zipfile.ZIP_DEFLATED)\n";

class FileSystemZip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_zip = makeZip(m_tmp, "sample.zip", kSample);
        ASSERT_TRUE(m_fs.setPath(CString(m_zip)));
        ASSERT_TRUE(m_fs.open(CIODevice::ReadOnly));
    }

    TempFolder m_tmp;
    std::string m_zip;
    CFileSystemZip m_fs;
};

TEST_F(FileSystemZip, EveryEntryReadsAsUnzipExtractsIt)
{
    const char* const entries[] = {"a/b/c.txt", "ten.bin", "empty.txt", "big.txt", "utf/\xC3\xA9t\xC3\xA9.txt"};
    for (const char* entry : entries) {
        const std::shared_ptr<CIODevice> file = m_fs.openFile(CString(entry));
        ASSERT_NE(file, nullptr) << entry;
        EXPECT_EQ(file->deviceType(), 2);
        EXPECT_EQ(readDevice(*file), unzipEntry(m_zip, entry)) << entry;
    }
    EXPECT_EQ(unzipEntry(m_zip, "big.txt").size(), 5000u * 15u); // the tool really extracted it
}

TEST_F(FileSystemZip, TreeFromEntryPaths)
{
    const auto* root = m_fs.itemByPath(CString());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(m_fs.itemByPath(CString("/")), root);
    EXPECT_TRUE(root->isDirectory);

    const auto* a = m_fs.itemByPath(CString("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isDirectory);
    EXPECT_EQ(a->size, 0u);
    EXPECT_EQ(a->parent, root);
    for (const char* same : {"/a", "a/", "//a//"})
        EXPECT_EQ(m_fs.itemByPath(CString(same)), a) << same;

    const auto* c = m_fs.itemByPath(CString("a/b/c.txt"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isDirectory);
    EXPECT_EQ(c->size, 12u);
    EXPECT_EQ(c->parent, m_fs.itemByPath(CString("a\\b")));
    EXPECT_EQ(m_fs.itemByPath(CString("a/B")), nullptr); // names are case-sensitive
    EXPECT_EQ(m_fs.itemByPath(CString("a/b/c.txt/x")), nullptr);

    // A stored "\" separates folders like "/".
    const auto* win = m_fs.itemByPath(CString("win/b.txt"));
    ASSERT_NE(win, nullptr);
    const CByteArray bytes = m_fs.readItem(win);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), "backslash");
    EXPECT_TRUE(m_fs.readItem(a).isEmpty());
    EXPECT_TRUE(m_fs.readItem(nullptr).isEmpty());
}

TEST_F(FileSystemZip, InfoAndListing)
{
    const std::shared_ptr<CFileInfo> info = m_fs.fileInfo(CString("a/b/c.txt"));
    EXPECT_TRUE(info->exists());
    EXPECT_TRUE(info->isFile());
    EXPECT_FALSE(info->isDirectory());
    EXPECT_EQ(info->baseName().toStdString(), "c.txt");
    EXPECT_EQ(info->fileName().toStdString(), "c");
    EXPECT_EQ(info->suffix().toStdString(), "txt");
    EXPECT_EQ(info->absolutePath().toStdString(), "a/b/c.txt");
    EXPECT_TRUE(info->isReadable());
    EXPECT_FALSE(info->isWritable());
    EXPECT_EQ(info->modificationTime(), 0);
    EXPECT_EQ(info->size(), 12);
    EXPECT_TRUE(m_fs.fileInfo(CString("docs"))->isDirectory());
    EXPECT_FALSE(m_fs.fileInfo(CString("nothing"))->exists());

    const std::shared_ptr<CDir> a = m_fs.dir(CString("a"));
    EXPECT_TRUE(a->exists());
    EXPECT_EQ(listing(*a), std::vector<std::string> {"b"});
    const std::shared_ptr<CDir> root = m_fs.dir(CString(""));
    EXPECT_TRUE(root->exists());
    EXPECT_EQ(listing(*root), (std::vector<std::string> {"a", "big.txt", "docs", "empty.txt", "ten.bin", "utf", "win"}));
    EXPECT_FALSE(m_fs.dir(CString("ten.bin"))->exists());
    EXPECT_FALSE(m_fs.dir(CString("missing"))->exists());
    EXPECT_EQ(m_fs.dir(CString("missing"))->count(), 0u);
    const CStringList withPath = m_fs.dir(CString("a/b"))->fileList(true, true);
    ASSERT_EQ(withPath.size(), 1u);
    EXPECT_EQ(withPath[0].toStdString(), "/a/b/c.txt");
}

TEST_F(FileSystemZip, OpenFileResults)
{
    EXPECT_EQ(m_fs.openFile(CString("a")), nullptr);
    EXPECT_EQ(m_fs.openFile(CString("missing.txt")), nullptr);
    const auto ten = m_fs.openFile(CString("ten.bin"));
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->size(), 10u);
    EXPECT_TRUE(ten->isOpen());
    // An empty entry is an empty file, not a failure.
    const auto empty = m_fs.openFile(CString("empty.txt"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size(), 0u);

    // An opened entry holds its own bytes and outlives the file system.
    m_fs.close();
    EXPECT_FALSE(m_fs.isOpen());
    EXPECT_EQ(readDevice(*ten), "0123456789");
    // Closing keeps the tree; reading needs the archive.
    EXPECT_NE(m_fs.itemByPath(CString("ten.bin")), nullptr);
    EXPECT_EQ(m_fs.openFile(CString("ten.bin")), nullptr);
}

TEST(FileSystemZipOpen, OpeningRules)
{
    TempFolder tmp;
    const std::string notZip = tmp.write("plain.txt", "this is not an archive at all, just some text");
    const std::string zip = makeZip(tmp, "ok.zip", "    z.writestr('x.txt', 'x')\n");

    CFileSystemZip fs;
    EXPECT_TRUE(fs.setPath(CString(tmp.file("does-not-exist.zip")))); // nothing is checked
    EXPECT_FALSE(fs.open(CIODevice::ReadOnly));
    EXPECT_TRUE(fs.setPath(CString(notZip)));
    EXPECT_FALSE(fs.open(CIODevice::ReadOnly));
    EXPECT_FALSE(fs.isOpen());
    EXPECT_EQ(fs.systemDevice(), nullptr);
    fs.setPath(CString(zip));
    EXPECT_FALSE(fs.open(CIODevice::ReadWrite));
    EXPECT_TRUE(fs.open(CIODevice::ReadOnly));
    EXPECT_TRUE(fs.isOpen());
    EXPECT_FALSE(fs.open(CIODevice::ReadOnly)); // already open
    EXPECT_NE(fs.itemByPath(CString("x.txt")), nullptr);
    fs.close();

    EXPECT_TRUE(CFileSystemZip::isZip(CString(zip)));
    EXPECT_FALSE(CFileSystemZip::isZip(CString(notZip)));
    EXPECT_FALSE(CFileSystemZip::isZip(CString(tmp.file("missing.zip"))));
    EXPECT_FALSE(CFileSystemZip::isZip(static_cast<CIODevice*>(nullptr)));
}

TEST(FileSystemZipOpen, FromMemoryDevice)
{
    TempFolder tmp;
    const std::string bytes = readFile(makeZip(tmp, "m.zip", "    z.writestr('one/two.txt', 'in memory')\n"));
    CByteArray array(bytes.data(), bytes.size());
    CMemoryDevice device(&array);
    EXPECT_TRUE(CFileSystemZip::isZip(&device));
    EXPECT_TRUE(device.isOpen()); // the probe leaves the device open

    CFileSystemZip fs;
    ASSERT_TRUE(fs.open(&device, false));
    EXPECT_EQ(fs.systemDevice(), &device);
    const auto file = fs.openFile(CString("one/two.txt"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readDevice(*file), "in memory");
    fs.close();
    EXPECT_TRUE(device.isOpen()); // a caller's device stays open

    // A second archive replaces the first one's tree.
    const std::string other = readFile(makeZip(tmp, "n.zip", "    z.writestr('other.txt', 'o')\n"));
    CByteArray otherArray(other.data(), other.size());
    CMemoryDevice otherDevice(&otherArray);
    ASSERT_TRUE(fs.open(&otherDevice, false));
    EXPECT_EQ(fs.itemByPath(CString("one")), nullptr);
    EXPECT_NE(fs.itemByPath(CString("other.txt")), nullptr);

    // A device closed behind the file system's back: it counts as closed and a new
    // archive can be opened in its place.
    otherDevice.close();
    EXPECT_FALSE(fs.isOpen());
    ASSERT_TRUE(fs.open(&device, false));
    EXPECT_NE(fs.itemByPath(CString("one/two.txt")), nullptr);

    device.close();
    EXPECT_FALSE(CFileSystemZip::isZip(&device));
    CFileSystemZip closed;
    EXPECT_FALSE(closed.open(&device, false));
}

TEST(FileSystemZipOpen, ListingFollowsStringOrder)
{
    TempFolder tmp;
    const std::string zip = makeZip(tmp, "o.zip",
                                    "    for n in ['f/x', 'f/B', 'f/a']:\n"
                                    "        z.writestr(n, n)\n");
    CFileSystemZip fs;
    fs.setPath(CString(zip));
    ASSERT_TRUE(fs.open(CIODevice::ReadOnly));
    CDirZip dir(&fs, CString("f"), CString("*.none"));
    EXPECT_EQ(listing(dir), (std::vector<std::string> {"B", "a", "x"}));
}

TEST(FileSystemZipOpen, DuplicateNamesAreReportedOnce)
{
    TempFolder tmp;
    const std::string zip = makeZip(tmp, "d.zip",
                                    "    z.writestr('a/b/c.txt', 'c')\n"
                                    "    z.writestr('a/', b'')\n"
                                    "    z.writestr('q.txt', 'first')\n"
                                    "    z.writestr('./q.txt', 'second')\n");
    CapturingLog log;
    CFileSystemZip fs;
    fs.setPath(CString(zip));
    ASSERT_TRUE(fs.open(CIODevice::ReadOnly));
    EXPECT_EQ(log.count("Assertion failed: item->subItems.count(parts[0]) == 0 (file name is duplicated) at "
                        "void CFileSystemZip::enumItems() (src/io/filesystem/cfilesystemzip:"),
              2u);
    EXPECT_EQ(log.lines().size(), 2u);
    const auto* a = fs.itemByPath(CString("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->subItems.size(), 1u);
    const auto q = fs.openFile(CString("q.txt"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(readDevice(*q), "first"); // the first of two equal names wins
}

// Names that would climb out of the archive never enter the tree; absolute ones are read
// relative to the archive's root.
TEST(FileSystemZipSafety, EntryNamesStayInsideTheTree)
{
    TempFolder tmp;
    const std::string zip = makeZip(tmp, "evil.zip",
                                    "    z.writestr('../evil.txt', 'e1')\n"
                                    "    z.writestr('a/../../evil2.txt', 'e2')\n"
                                    "    z.writestr('a/..\\\\b.txt', 'e3')\n"
                                    "    z.writestr('/abs/x.txt', 'absolute')\n"
                                    "    z.writestr('ok.txt', 'fine')\n");
    CapturingLog log;
    CFileSystemZip fs;
    fs.setPath(CString(zip));
    ASSERT_TRUE(fs.open(CIODevice::ReadOnly));
    EXPECT_EQ(log.count("its name leaves the archive"), 3u);
    EXPECT_EQ(fs.itemByPath(CString("..")), nullptr);
    EXPECT_EQ(fs.itemByPath(CString("../evil.txt")), nullptr);
    EXPECT_EQ(fs.itemByPath(CString("evil.txt")), nullptr);
    EXPECT_EQ(fs.itemByPath(CString("a")), nullptr);
    EXPECT_EQ(fs.itemByPath(CString("b.txt")), nullptr);
    const auto abs = fs.openFile(CString("abs/x.txt"));
    ASSERT_NE(abs, nullptr);
    EXPECT_EQ(readDevice(*abs), "absolute");
    EXPECT_NE(fs.openFile(CString("ok.txt")), nullptr);
    const auto root = fs.dir(CString("/"));
    EXPECT_EQ(listing(*root), (std::vector<std::string> {"abs", "ok.txt"}));
}

// Offsets of the size and CRC fields of the first central-directory and local headers.
struct Patch
{
    const char* signature;
    size_t offset;
    uint32_t value;
};

std::string patched(std::string bytes, const std::vector<Patch>& patches)
{
    for (const Patch& p : patches) {
        const size_t at = bytes.find(p.signature);
        EXPECT_NE(at, std::string::npos);
        std::memcpy(&bytes[at + p.offset], &p.value, 4); // zip fields are little-endian, as this host
    }
    return bytes;
}

const char* const kCentral = "PK\x01\x02";
const char* const kLocal = "PK\x03\x04";

TEST(FileSystemZipSafety, ImplausibleSizesAreRefusedBeforeAllocation)
{
    TempFolder tmp;
    const std::string stored = readFile(makeZip(tmp, "s.zip", "    z.writestr('s.bin', b'x' * 100)\n"));
    const std::string deflated = readFile(
        makeZip(tmp, "d.zip", "    z.writestr('d.bin', b'y' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"));
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* entry;
        const char* logged;
    };
    const Case cases[] = {
        {"stored size claims 2 GiB", patched(stored, {{kCentral, 24, 0x7FFFFFFF}}), "s.bin", "stored entry sizes disagree"},
        {"compressed size beyond the archive", patched(stored, {{kCentral, 20, 0x40000000}, {kCentral, 24, 0x40000000}}),
         "s.bin", "compressed size is larger than the archive"},
        {"deflate ratio impossible", patched(deflated, {{kCentral, 24, 0xFFFFFFF0}}), "d.bin",
         "uncompressed size is impossible"},
        {"data shorter than stated", patched(deflated, {{kCentral, 24, 5000}, {kLocal, 22, 5000}}), "d.bin",
         "data is damaged or short"},
        {"checksum mismatch", patched(stored, {{kCentral, 16, 0x12345678}, {kLocal, 14, 0x12345678}}), "s.bin",
         "checksum mismatch"},
        {"encrypted flag", patched(stored, {{kCentral, 8, 0x00000001 | (0u << 16)}}), "s.bin", "encrypted"},
    };
    for (const Case& c : cases) {
        CByteArray array(c.bytes.data(), c.bytes.size());
        CMemoryDevice device(&array);
        CFileSystemZip fs;
        ASSERT_TRUE(fs.open(&device, false)) << c.what;
        CapturingLog log;
        EXPECT_EQ(fs.openFile(CString(c.entry)), nullptr) << c.what;
        EXPECT_TRUE(fs.readItem(fs.itemByPath(CString(c.entry))).isEmpty()) << c.what;
        EXPECT_EQ(log.count(c.logged), 2u) << c.what;
    }
}

TEST(FileSystemZipSafety, DamagedArchivesFailQuietly)
{
    TempFolder tmp;
    const std::string good = readFile(makeZip(tmp, "g.zip", "    z.writestr('g.txt', 'good' * 50)\n"));
    const std::string inputs[] = {
        std::string(),
        good.substr(0, good.size() / 2),
        good.substr(good.size() / 2),
        // An end-of-central-directory record whose every field is all ones.
        std::string("PK\x05\x06\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 22),
    };
    for (const std::string& bytes : inputs) {
        CByteArray array(bytes.data(), bytes.size());
        CMemoryDevice device(&array);
        CFileSystemZip fs;
        if (fs.open(&device, false)) {
            EXPECT_EQ(fs.openFile(CString("g.txt")), nullptr);
        }
    }
}

} // namespace
