#include "galleryversion.h"

#include "qr_version.h"

namespace gallery {
const char* libraryVersion()
{
    return QR_VERSION_STRING;
}
}
