#include "baseversion.h"

#include "qr_buildid.h"
#include "qr_version.h"

namespace base {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}

const char* libraryBuildId()
{
    return QR_BUILD_ID;
}
}
