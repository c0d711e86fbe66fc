#include "core/cexpressionparser.h"

#include <muParser.h>

#include <string>

#include "core/logger.h"
#include "core/logfunction.h"

double CExpressionParser::parseNumericalExpression(const CString& expression, bool* ok)
{
    try {
        mu::Parser parser;
        // The text ends at the first zero byte, as a C string would.
        std::string text;
        if (expression.data() != nullptr)
            text.assign(expression.data(), static_cast<size_t>(expression.dataSize()));
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        parser.SetExpr(text);
        const double value = parser.Eval();
        if (ok != nullptr)
            *ok = true;
        return value;
    } catch (const mu::Parser::exception_type& error) {
        Logger() << QR_LOG_FUNCTION
                 << ": parse error - " << CString(error.GetMsg());
        if (ok != nullptr)
            *ok = false;
        return 0.0;
    }
}
