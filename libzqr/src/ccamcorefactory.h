#pragma once
// The program's camera-core services: the factory the camera-core root is given in the
// program, which makes the real USB, FTDI, serial-port, device-list, rail, server and
// burst services and reads preferences from the application's settings.

#include <memory>

#include "ccamcoreservices.h"
#include "server/cserver.h"

// This instance's object server as the root starts and stops it. While it lives, the
// server list finds it through CServerList::localServer().
class CCamServer : public ICamServer
{
public:
    CCamServer();
    ~CCamServer() override;
    CCamServer(const CCamServer&) = delete;
    CCamServer& operator=(const CCamServer&) = delete;

    int start(bool wait) override;
    void stopListening() override;
    int stop() override;

    CServer& server() { return m_server; }

private:
    CServer m_server;
};

class CCamCoreFactory : public ICamCoreFactory
{
public:
    std::shared_ptr<ICamUsb> createUsb(CCamSkeleton& root) override;
    std::shared_ptr<ICamFtdi> createFtdi(CCamSkeleton& root) override;
    std::shared_ptr<ICamSerialPortsWatcher> createSerialPortsWatcher(CCamSkeleton& root) override;
    std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton& root) override;
    std::unique_ptr<ICamServer> createServer(CCamSkeleton& root) override;
    std::shared_ptr<ICamServerList> createServerList(CCamSkeleton& root) override;
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton& root) override;
    // The application's ini settings; `defaultValue` while there is no application object.
    ZQVariant setting(const char* key, const ZQVariant& defaultValue) override;
};
