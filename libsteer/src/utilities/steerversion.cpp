#include "steerversion.h"

#include "qr_buildid.h"
#include "qr_version.h"
#include "zqrversion.h"

namespace steer {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}

const char* libraryBuildId()
{
    return QR_BUILD_ID;
}

const char* cameraCoreVersion()
{
    return zqr::libraryVersion();
}

const char* cameraCoreBuildId()
{
    return zqr::libraryBuildId();
}
}
