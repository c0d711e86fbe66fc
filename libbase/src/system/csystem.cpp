#include "system/csystem.h"

#include <cstdlib>
#include <unistd.h>

void* CSystem::alignedAlloc(size_t size, size_t alignment)
{
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0)
        return nullptr;
    return block;
}

void CSystem::alignedFree(void* block)
{
    free(block);
}

int CSystem::numCores()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? -1 : static_cast<int>(n);
}

CString CSystem::deviceId()
{
    return CString();
}
