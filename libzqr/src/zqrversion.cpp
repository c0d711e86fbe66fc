#include "zqrversion.h"

#include "qr_version.h"

namespace zqr {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}
}
