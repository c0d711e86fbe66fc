#pragma once
// Machine queries of the image library (physical memory sizes the pixel pool) and the
// small interpolation helper.

#include <cstdint>
#include <string>

// The machine's physical memory in megabytes; 0 when the system does not tell.
uint64_t TotalPhysicalMemory();
// Physical memory in megabytes that is neither wired nor active; 0 when the system's
// memory statistics cannot be read.
uint64_t PhysicalMemoryAvailable();
// The processor's model name; not known here, so always empty.
std::string CpuModelName();

// The value at x of the polynomial of degree at most five through (0, y0) ... (5, y5).
double Interpolation(double x, double y0, double y1, double y2, double y3, double y4, double y5);
