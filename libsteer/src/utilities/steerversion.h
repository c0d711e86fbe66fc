#pragma once
// Reports the version this library was built as and the identifier of the build folder that
// built it, so a program can check that the libraries it loaded belong to its own build.

namespace steer {
const char* libraryVersion();
// The identifier of the build (cmake/qr_buildid.h.in); equal only within one build folder.
const char* libraryBuildId();
// The same of the camera core library (libzqr) that this library loaded: the program reaches
// that library only through this one, so it checks it through these.
const char* cameraCoreVersion();
const char* cameraCoreBuildId();
}
