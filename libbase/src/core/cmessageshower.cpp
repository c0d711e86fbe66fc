#include "core/cmessageshower.h"

CMessageShower& CMessageShower::instance()
{
    // Built on first use, thread-safely, and destroyed at process exit.
    static CMessageShower broker;
    return broker;
}
