#include "io/cresourcereader.h"

#include "io/ctextstream.h"
#include "support/tempfolder.h"

#include <gtest/gtest.h>

// The test program carries tests/data/resources compiled in (support/testresources_rcc.cpp).

namespace {
std::string str(const CByteArray& a)
{
    return std::string(static_cast<const char*>(a.getData()), a.getSize());
}
} // namespace

TEST(ResourceReader, NamesTable)
{
    struct Case {
        const char* name;
        unsigned int mode;
        bool opens;
    };
    const Case cases[] = {
        {"#gui/main.xml", CIODevice::ReadOnly, true},
        {":gui/main.xml", CIODevice::ReadOnly, true},
        {"gui/main.xml", CIODevice::ReadOnly, true},
        {"#gui/main.xml", CIODevice::WriteOnly, false},
        {"#gui/main.xml", CIODevice::ReadWrite, false},
        {"#gui/missing.xml", CIODevice::ReadOnly, false},
    };
    for (const Case& c : cases) {
        CResourceReader r;
        r.setFileName(CString(c.name));
        EXPECT_EQ(r.open(c.mode), c.opens) << c.name;
        EXPECT_EQ(r.isOpen(), c.opens) << c.name;
        EXPECT_EQ(r.fileName().toStdString(), c.name);
    }
}

TEST(ResourceReader, NeverReadsDiskFiles)
{
    TempFolder tmp;
    const std::string disk = tmp.write("disk.txt", "on disk");
    CResourceReader r;
    r.setFileName(CString(disk));
    EXPECT_FALSE(r.open(CIODevice::ReadOnly));
    EXPECT_TRUE(CResourceReader::readResourceFile(CString(disk)).isEmpty());
}

TEST(ResourceReader, ReadSeekSizeAndWholeFile)
{
    const std::string expected = "<gui>\n  <window name=\"main\"/>\n</gui>\n";
    EXPECT_EQ(str(CResourceReader::readResourceFile(CString("#gui/main.xml"))), expected);
    EXPECT_TRUE(CResourceReader::readResourceFile(CString("#nothing")).isEmpty());

    CResourceReader r;
    r.setFileName(CString("#gui/main.xml"));
    char buf[8] = {};
    EXPECT_EQ(r.read(buf, 4), -1);
    EXPECT_EQ(r.seek(0), -1);
    EXPECT_EQ(r.size(), 0u);
    ASSERT_TRUE(r.open(CIODevice::ReadOnly));
    EXPECT_FALSE(r.open(CIODevice::ReadOnly)) << "already open";
    EXPECT_EQ(r.deviceType(), 3);
    EXPECT_EQ(r.size(), expected.size());
    EXPECT_EQ(r.seek(2), 0);
    EXPECT_EQ(r.read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "ui>");
    EXPECT_EQ(r.pos(), 5);
    EXPECT_EQ(r.write("x", 1), -1);
    r.close();
    EXPECT_FALSE(r.isOpen());
}

TEST(ResourceReader, TextStreamOverResource)
{
    CResourceReader r;
    r.setFileName(CString("#notes.txt"));
    ASSERT_TRUE(r.open(CIODevice::ReadOnly));
    CTextStream s(r);
    EXPECT_EQ(s.readLine().toStdString(), "line one");
    EXPECT_EQ(s.readLine().toStdString(), "line two");
    EXPECT_TRUE(s.endReached());
}
