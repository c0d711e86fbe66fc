#pragma once
// One run of the program's core runtime on settings that outlive it: a test stops it and
// starts another on the same settings, as the user's next run of the program would.

#include "controllers/ccntcore.h"
#include "controllers/remote/ccontrollersremote.h"

#include "support/cntcorefixture.h"

#include <functional>
#include <memory>

namespace qrtest {

class CoreRun
{
public:
    // The settings (an application object) must exist already and outlive the run.
    CoreRun();
    ~CoreRun();
    CoreRun(const CoreRun&) = delete;
    CoreRun& operator=(const CoreRun&) = delete;

    std::shared_ptr<CControllersRemote> createRootSet();
    // Ticks the runtime as the main window's timer does until `done`, within a bound.
    bool tickUntil(const std::function<bool()>& done, int seconds = 60);

    std::shared_ptr<CoreRuntimeFactory> factory = std::make_shared<CoreRuntimeFactory>();
    std::shared_ptr<CCntCore> core;
};

} // namespace qrtest
