#include "cpreferencesnotice.h"

#include <atomic>

namespace {
std::atomic<CSignal<>*> g_changedSignal {nullptr};
}

namespace corepreferences {

CSignal<>* changedSignal()
{
    return g_changedSignal.load();
}

void setChangedSignal(CSignal<>* signal)
{
    g_changedSignal.store(signal);
}

} // namespace corepreferences
