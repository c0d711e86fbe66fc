#include "core/cexpressionparser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capturinglog.h"

namespace {

// The items of the line are joined by the log's automatic space.
const std::string kPrefix = "CExpressionParser::parseNumericalExpression : parse error -  ";

TEST(ExpressionParser, EvaluatesArithmetic)
{
    struct Case
    {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"200/255", 200.0 / 255.0},
        {"1+2*3", 7.0},
        {"(1+2)*3", 9.0},
        {"-0.5", -0.5},
        {"2^10", 1024.0},
        {"sqrt(16)+abs(-1)", 5.0},
        {"_pi", 3.141592653589}, // the parser's own constant
        {"  42  ", 42.0},
        {"1/0", 1.0 / 0.0},
    };
    CapturingLog log;
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_DOUBLE_EQ(CExpressionParser::parseNumericalExpression(CString(c.text), &ok), c.value) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
    EXPECT_DOUBLE_EQ(CExpressionParser::parseNumericalExpression(CString("3*4"), nullptr), 12.0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ExpressionParser, ErrorsAreLoggedWithTheParserMessage)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"1+", "Unexpected end of expression at position 3"},
        {"width*2", "Unexpected token \"width\" found at position 0."},
        {"(1", "Missing parenthesis"},
        {"", "Expression is empty."},
        {"foo(1)", "Unexpected token \"foo\" found at position 0."},
        // The text ends at the first zero byte.
        {std::string("1+\0" "2", 4), "Unexpected end of expression at position 3"},
    };
    for (const Case& c : cases) {
        CapturingLog log;
        bool ok = true;
        EXPECT_EQ(CExpressionParser::parseNumericalExpression(CString(c.text), &ok), 0.0) << c.text;
        EXPECT_FALSE(ok) << c.text;
        ASSERT_EQ(log.lines().size(), 1u) << c.text;
        EXPECT_EQ(log.lines()[0], kPrefix + c.message) << c.text;
    }
    CapturingLog log;
    EXPECT_EQ(CExpressionParser::parseNumericalExpression(CString("1+"), nullptr), 0.0);
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
