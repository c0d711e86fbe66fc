// Program entry: until the application shell exists, report the version of the
// executable and of every library it loaded, and refuse to run with a mismatched set.
#include <cstdio>
#include <cstring>

#include "core/baseversion.h"
#include "galleryversion.h"
#include "qr_version.h"
#include "utilities/steerversion.h"
#include "zqguiversion.h"
#include "zqiversion.h"

int main(int argc, char** argv)
{
    std::printf("%s %s\n", QR_PRODUCT_NAME, QR_VERSION_STRING);

    struct Loaded {
        const char* name;
        const char* version;
    };
    const Loaded libs[] = {
        {"libbase", base::libraryVersion()},   {"libzqi", zqi::libraryVersion()},
        {"libzqgui", zqgui::libraryVersion()}, {"libgallery", gallery::libraryVersion()},
        {"libsteer", steer::libraryVersion()},
    };
    int rc = 0;
    for (const Loaded& lib : libs) {
        if (std::strcmp(lib.version, QR_VERSION_STRING) != 0) {
            std::fprintf(stderr, "%s is version %s, expected %s\n", lib.name, lib.version, QR_VERSION_STRING);
            rc = 1;
        }
    }
    (void)argc;
    (void)argv;
    return rc;
}
