#pragma once
// CExpressionParser: evaluates a numeric expression written as text (GUI description
// values such as 200/255), with muParser's default operators, functions and constants.

#include "text/cstring.h"

class CExpressionParser
{
public:
    // The value of `expression`; on a parse or evaluation error one log line names the
    // parser's message, *ok (when given) becomes false and the result is 0.
    static double parseNumericalExpression(const CString& expression, bool* ok);
};
