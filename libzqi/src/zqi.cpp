#include "zqi.h"

#include "zqworkingthreadprovider.h"

namespace zqi {

void deinitDynamicLibrary()
{
    ZQWorkingThreadProvider::DeleteAllThreads();
}

} // namespace zqi
