#pragma once
// Library-wide set-up and shutdown of libzqi.

namespace zqi {

// Frees what the library holds process-wide (its worker threads); called at shutdown.
void deinitDynamicLibrary();

} // namespace zqi
