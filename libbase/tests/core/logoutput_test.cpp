#include "core/logger.h"
#include "core/zqvariant.h"
#include "math/size.h"
#include "support/capturinglog.h"
#include "system/cguid.h"

#include <gtest/gtest.h>

TEST(LogOutput, ValueTypesTable)
{
    CapturingLog log;
    CStringList ab;
    ab.push_back(CString("a"));
    ab.push_back(CString("b"));
    const CByteArray bytes("\x00\x0a\xff", 3);

    Logger() << "Data:" << bytes;
    Logger() << lmNoSpace << "Data:" << bytes;
    Logger() << "x" << CByteArray();
    Logger() << "L:" << ab;
    Logger() << "L:" << CStringList() << "end";
    Logger() << "v" << ZQVariant(true);
    Logger() << "v" << ZQVariant(ab) << "after";
    Logger() << "n" << ZQVariant(5) << ZQVariant(7u) << ZQVariant(2.5);
    Logger() << "s" << ZQVariant("text");
    Logger() << "S" << CSizex<int>(640, 480);
    Logger() << "id" << CGuid(CString("{abc}"));
    Logger() << "big" << ZQVariant(4294967296ll);

    const std::vector<std::string> expected = {
        "Data:00 0a ff ",
        "Data:00 0a ff",
        "x [empty CByteArray]",
        "L:a\nb",
        "L: end",
        "v1",
        "v after",
        "n 5 7 2.5",
        "stext",
        "S {640, 480}",
        "id {abc}",
    };
    ASSERT_GE(log.lines().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(log.lines()[i], expected[i]) << i;
    // A value outside 32 bits is reported by the conversion and printed as it returns it.
    EXPECT_TRUE(log.contains("is out of bounds for int32_t"));
    EXPECT_EQ(log.lines().back(), "big 0");
}
