#include "support/corerun.h"

#include "network/cserverlist.h"

#include "support/tickuntil.h"

namespace qrtest {

CoreRun::CoreRun()
{
    // No Wi-Fi network: the server list's access-point probe stays off.
    CServerList::setWifiSsidSource([] { return CString(); });
    core = CCntCore::create();
    core->init(factory);
}

CoreRun::~CoreRun()
{
    if (core)
        core->deinit();
    core.reset();
    factory.reset();
    CServerList::setWifiSsidSource(CServerList::SsidSource());
}

std::shared_ptr<CControllersRemote> CoreRun::createRootSet()
{
    return std::dynamic_pointer_cast<CControllersRemote>(core->createControllers(nullptr, CCntCore::ctRemote));
}

bool CoreRun::tickUntil(const std::function<bool()>& done, int seconds)
{
    return tickWhilePeersProgress([this] { core->onUpdate(); }, done, seconds);
}

} // namespace qrtest
