#include "galleryversion.h"

#include "qr_buildid.h"
#include "qr_version.h"

namespace gallery {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}

const char* libraryBuildId()
{
    return QR_BUILD_ID;
}
}
