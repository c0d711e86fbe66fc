#pragma once
// Where test programs and benchmarks find the source tree and the shared folder beside it.
// Both are found at run time, never compiled in: a second checkout then compiles the very
// same text as the first and reuses its compiled objects from the compiler cache.

#include <string>

namespace testpaths {

// The source tree: QR_SOURCE_DIR from the environment (CTest sets it for every test), else
// the tree the running program's build folder was configured from (the CMakeCache.txt in a
// folder above the program). Empty when neither is known.
std::string sourceDir();

// The shared folder (camera recordings, the PTP responder tools, the stack generator):
// QR_SHARED_DIR from the environment when it names a folder, else "shared" beside the
// source tree when that is a folder. Empty when there is none.
std::string sharedDir();

} // namespace testpaths
