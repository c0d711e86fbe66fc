#pragma once
// Counts the OpenGL draw calls this process makes: the test program defines glDrawArrays
// and glDrawElements itself, so the drawing layer's calls come here first, are counted and
// go on to the driver's own functions.

#include <cstdint>

namespace gallerytest {

uint64_t drawCalls();

} // namespace gallerytest
