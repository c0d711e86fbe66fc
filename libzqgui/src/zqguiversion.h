#pragma once
// Reports the version this library was built as, so a program can check that the
// libraries it loaded belong to its own build.

namespace zqgui {
const char* libraryVersion();
}
