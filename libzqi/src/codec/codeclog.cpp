#include "codeclimits_p.h"

#include "core/logger.h"
#include "text/cstring.h"

namespace zqi::codec {

void logLine(const std::string& text)
{
    Logger() << CString(text);
}

} // namespace zqi::codec
