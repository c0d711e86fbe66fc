#include "ccamcorefactory.h"

#include <atomic>

#include <mutex>

#include "cburststackinghelper.h"
#include "ccamskeleton.h"
#include "cfocusdevice.h"
#include "core/capplication.h"
#include "core/csettings.h"
#include "cusb.h"
#include "network/cserverlist.h"
#include "steppers/cserialportswatcher.h"
#include "steppers/csteppers.h"
#include "steppers/transport/ctrinamictransportcom.h"
#include "steppers/transport/cwemacrotransport.h"
#include "steppers/ftdi/cftdi.h"

namespace {

// The server of the newest live CCamServer. A new root makes its server before the previous
// root goes, so a server that goes withdraws itself only while it is still the one named.
std::mutex g_localServerMutex;
CServer* g_localServer = nullptr;

CServer* currentLocalServer()
{
    std::lock_guard<std::mutex> lock(g_localServerMutex);
    return g_localServer;
}

} // namespace

CCamServer::CCamServer()
{
    {
        std::lock_guard<std::mutex> lock(g_localServerMutex);
        g_localServer = &m_server;
    }
    CServerList::setLocalServerProvider(&currentLocalServer);
}

CCamServer::~CCamServer()
{
    bool wasCurrent = false;
    {
        std::lock_guard<std::mutex> lock(g_localServerMutex);
        if (g_localServer == &m_server) {
            g_localServer = nullptr;
            wasCurrent = true;
        }
    }
    if (wasCurrent) {
        CServerList::setLocalServerProvider(CServerList::LocalServerProvider());
    }
}

int CCamServer::start(bool wait)
{
    return m_server.start(wait);
}

void CCamServer::stopListening()
{
    m_server.stopListening();
}

int CCamServer::stop()
{
    return m_server.stop();
}

std::shared_ptr<ICamUsb> CCamCoreFactory::createUsb(CCamSkeleton&)
{
    return std::make_shared<CUsb>();
}

std::shared_ptr<ICamFtdi> CCamCoreFactory::createFtdi(CCamSkeleton&)
{
    return std::make_shared<CFtdi>();
}

std::shared_ptr<ICamSerialPortsWatcher> CCamCoreFactory::createSerialPortsWatcher(CCamSkeleton& skeleton)
{
    // The ports the user enabled for a rail are watched even where the system does not list
    // them as serial ports; pseudo-terminals among them make no udev events, so the probe
    // looks at them by path. They are read from the settings again only after the
    // preferences changed: a read opens and dates the settings file, and the probe asks
    // every two seconds.
    struct EnabledPorts
    {
        std::atomic<bool> stale{true};
        std::vector<CString> paths;
        CSlot slot;
    };
    auto cache = std::make_shared<EnabledPorts>();
    std::weak_ptr<EnabledPorts> weak = cache;
    cache->slot = skeleton.signalPreferencesChanged().connect(std::function<void()>([weak] {
        if (const std::shared_ptr<EnabledPorts> c = weak.lock()) {
            c->stale = true;
        }
    }));
    const auto enabled = [cache] {
        if (cache->stale.exchange(false)) {
            cache->paths.clear();
            for (const char* key : {CTrinamicTransportCom::kEnabledPortsKey, CWemacroTransport::kEnabledPortsKey}) {
                for (const CString& path : CFocusDevice::settingList(key)) {
                    cache->paths.push_back(path);
                }
            }
        }
        return cache->paths;
    };
    return std::make_shared<CSerialPortsWatcher>([enabled] { return CSerialPort::listPortsWith(enabled()); },
                                                 CSerialPortsWatcher::Pause(),
                                                 CSerialPortsWatcher::systemProbe(enabled));
}

std::shared_ptr<ICamSteppers> CCamCoreFactory::createSteppers(CCamSkeleton&)
{
    return std::make_shared<CSteppers>();
}

std::unique_ptr<ICamServer> CCamCoreFactory::createServer(CCamSkeleton&)
{
    return std::make_unique<CCamServer>();
}

std::shared_ptr<ICamServerList> CCamCoreFactory::createServerList(CCamSkeleton&)
{
    return std::make_shared<CServerList>();
}

std::shared_ptr<ICamBurstStackingHelper> CCamCoreFactory::createBurstStackingHelper(CCamSkeleton&)
{
    return std::make_shared<CBurstStackingHelper>();
}

ZQVariant CCamCoreFactory::setting(const char* key, const ZQVariant& defaultValue)
{
    // The ini file lies in the application's common folder: without the application
    // there is no file to read.
    if (!cApp()) {
        return defaultValue;
    }
    CSettings settings(false);
    return settings.value(key, defaultValue);
}
