#include "zqguiversion.h"

#include "qr_version.h"

namespace zqgui {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}
}
