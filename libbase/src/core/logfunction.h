#pragma once
// The name a log line gives the function that writes it, taken from the compiler's own
// signature of that function, so that it follows the code through renames and new
// parameters: "CClass::function", without return type, parameters or qualifiers.
#include "text/cstring.h"

#include <string>
#include <string_view>

namespace logfunction {

// "CClass::function" out of a signature such as "virtual int CClass::function(int) const".
// Inside a lambda the name is that of the function the lambda is written in.
inline CString qualifiedName(std::string_view signature)
{
    // The parameter list opens at the first parenthesis outside template arguments that
    // is not one of clang's "(anonymous namespace)" or "(anonymous class)".
    int depth = 0;
    size_t open = signature.size();
    for (size_t i = 0; i < signature.size(); ++i) {
        const char c = signature[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && signature.substr(i + 1, 9) == "anonymous") {
            const size_t close = signature.find(')', i);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (c == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    // The name starts after the last blank in front of it that is outside template
    // arguments and parentheses, and after a pointer or reference mark of the return type.
    size_t start = open;
    depth = 0;
    while (start > 0) {
        const char c = signature[start - 1];
        if (c == '>' || c == ')')
            ++depth;
        else if ((c == '<' || c == '(') && depth > 0)
            --depth;
        else if (depth == 0 && (c == ' ' || c == '*' || c == '&'))
            break;
        --start;
    }
    return CString(std::string(signature.substr(start, open - start)));
}

} // namespace logfunction

// The calling function's name for a log line.
#define QR_LOG_FUNCTION (::logfunction::qualifiedName(__PRETTY_FUNCTION__))
