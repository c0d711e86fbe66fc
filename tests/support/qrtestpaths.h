#pragma once
// Where test programs, benchmarks and fuzz drivers find the source tree, the shared folder
// beside it and the temporary folder for their scratch files. All are found at run time,
// never compiled in: a second checkout then compiles the very same text as the first and
// reuses its compiled objects from the compiler cache.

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

// The folder of the running program (build/<kind>/bin), where the build puts the executable,
// the libraries and the other test programs beside it. Empty when it cannot be read.
std::string programDir();

// The temporary folder the environment names (TMPDIR, which the test command points at its
// private folder), else "/tmp"; without a final "/".
std::string tempDir();

// A new folder of the user's alone under tempDir(), named <prefix> and six random
// characters. Empty when it could not be made. The caller removes it.
std::string makeTempFolder(const std::string& prefix);

// A new empty file made exclusively (mode 0600) under tempDir(), named like a folder of
// makeTempFolder(). Empty when it could not be made. The caller removes it.
std::string makeTempFile(const std::string& prefix);

} // namespace testpaths
