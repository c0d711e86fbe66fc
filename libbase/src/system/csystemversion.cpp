#include "system/csystemversion.h"

const SystemVersion& CSystemVersion::version()
{
    static const SystemVersion cachedVersion;
    return cachedVersion;
}
