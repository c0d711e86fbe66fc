#pragma once
// Test helper: the fonts tests see only the Roboto, DejaVu and Noto CJK fonts that the test
// command installs, through a private fontconfig file written once per process before the
// font database first lists the installed fonts. Tools run by the tests (fc-list,
// hb-shape, hb-view) inherit the same environment.

#include <string>

namespace fonttest {

constexpr const char* kRobotoRegular = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoCjkRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Empty when the private configuration is in place; otherwise why the fonts tests skip.
std::string ensureFontEnvironment();
// Standard output of a shell command, or empty when it cannot run.
std::string runCommand(const std::string& command);

} // namespace fonttest
