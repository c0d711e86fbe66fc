#pragma once
// The running system's version, queried once per process.

#include "system/versionstruct.h"

class CSystemVersion
{
public:
    static const SystemVersion& version();
    static bool isX64() { return true; }
};
