#include "zqiversion.h"

#include "qr_version.h"

namespace zqi {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}
}
