#include "baseversion.h"

#include "qr_version.h"

namespace base {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}
}
