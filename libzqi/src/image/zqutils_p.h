#pragma once
// The parts of the machine queries that tests reach without the real machine.

#include <cstdint>
#include <string_view>

// Megabytes of `totalMegabytes` left after the active and the unevictable (wired) memory
// that a /proc/meminfo text reports; 0 when either line is missing or malformed.
uint64_t ZQAvailableFromMeminfo(std::string_view meminfo, uint64_t totalMegabytes);
