#include "io/ctextstream.h"

#include "io/cmemorydevice.h"
#include "support/capturinglog.h"

#include <gtest/gtest.h>

TEST(TextStream, ReadsLinesTable)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {std::string("a\r\nb\n\nc"), {"a", "b", "", "c"}},
        {std::string("one\n"), {"one"}},
        {std::string("x\ry\n"), {"xy"}},
        {std::string("zero\0byte\nnext", 14), {"zero", "next"}},
        {std::string("\xc3\xa9t\xc3\xa9\n"), {"\xc3\xa9t\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        CByteArray bytes(c.bytes.data(), c.bytes.size());
        CMemoryDevice dev(&bytes);
        CTextStream stream(dev);
        std::vector<std::string> got;
        while (!stream.endReached())
            got.push_back(stream.readLine().toStdString());
        EXPECT_EQ(got, c.lines) << c.bytes;
        EXPECT_TRUE(stream.readLine().isEmpty()) << "reading at the end gives an empty line";
    }
}

TEST(TextStream, WritesTextAndLineFeeds)
{
    CByteArray bytes;
    CMemoryDevice dev(&bytes);
    CTextStream stream(dev);
    stream << CString("first") << CTextStream::endl << CString() << CString("second")
           << static_cast<CTextStream::Manipulator>(5) << CTextStream::endl;
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()), "first\nsecond\n");

    dev.seek(0);
    CString line;
    stream >> line;
    EXPECT_EQ(line.toStdString(), "first");
}

TEST(TextStream, ClosedDeviceIsReported)
{
    CapturingLog log;
    CByteArray bytes;
    CMemoryDevice dev(&bytes);
    dev.close();
    CTextStream stream(dev);
    EXPECT_EQ(log.count("Assertion failed: device.isOpen() at CTextStream::CTextStream(CIODevice"), 1u);
    EXPECT_EQ(log.count("&) (src/io/ctextstream:11)"), 1u);
}
