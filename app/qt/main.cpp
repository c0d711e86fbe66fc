// Program entry: until the application shell exists, report the version of the
// executable and of every library it loaded, and refuse to run with a mismatched set.
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/baseversion.h"
#include "font/database/cfontdatabase.h"
#include "galleryversion.h"
#include "qr_version.h"
#include "utilities/steerversion.h"
#include "zqguiversion.h"
#include "zqiversion.h"

namespace {

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [--help | --version]\n"
                 "\n"
                 "Prints the program's version and checks that the libraries it loaded belong\n"
                 "to its own build (it exits with 1 when one does not).\n"
                 "\n"
                 "  --help     show this help and exit\n"
                 "  --version  show the version and check the libraries, as without options\n",
                 QR_PRODUCT_NAME);
}

// The command line: --help is answered here, and anything unknown is refused with the
// usage. Returns the exit code when the program ends here, nothing when it goes on.
std::optional<int> handleCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") != 0) {
            std::fprintf(stderr, "%s: unknown option: %s\n", QR_PRODUCT_NAME, arg);
            printUsage(stderr);
            return 2;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> rc = handleCommandLine(argc, argv))
        return *rc;
    std::printf("%s %s\n", QR_PRODUCT_NAME, QR_VERSION_STRING);
    // The fallback fonts are set up before any text is drawn, so a Chinese or Japanese
    // caption shows in every window.
    CFontDatabase::ensureSpecialFonts();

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
    return rc;
}
