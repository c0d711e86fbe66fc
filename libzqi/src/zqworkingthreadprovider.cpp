#include "zqworkingthreadprovider.h"

void ZQWorkingThreadProvider::DeleteAllThreads()
{
    // The image operations run on the calling thread; there are no workers to stop.
}
