#pragma once
// The core services the camera-core root starts, ticks and stops, seen through small
// interfaces, and the factory that makes them: each subsystem plugs its real service in
// here, and tests plug in fakes.

#include <memory>

#include "core/zqvariant.h"

class CCamSkeleton;
class CServer;

// USB access: the platform backend that lists USB devices.
class ICamUsb
{
public:
    virtual ~ICamUsb() = default;
    virtual int beginWork() = 0;
    virtual int endWork() = 0;
    virtual int updateDeviceList() = 0;
};

// FTDI access for focus rails.
class ICamFtdi
{
public:
    virtual ~ICamFtdi() = default;
    virtual int init() = 0;
    virtual void deinit() = 0;
    virtual void update() = 0;
};

// Watches the serial ports; paces its own listing from the tick time it is given.
class ICamSerialPortsWatcher
{
public:
    virtual ~ICamSerialPortsWatcher() = default;
    virtual void update(float ms) = 0;
};

// The device list, root of the replicated device tree.
class ICamDeviceList
{
public:
    virtual ~ICamDeviceList() = default;
    virtual int beginWork() = 0;
    virtual int endWork() = 0;
    virtual bool isFinished() const = 0;
    virtual void onUpdate(float ms) = 0;
    virtual void onUpdateCore(float ms) = 0;
    // The server on which the device tree is published; null when it is published nowhere.
    virtual CServer* server() const = 0;
};

// The focus-rail registry.
class ICamSteppers
{
public:
    virtual ~ICamSteppers() = default;
    virtual int beginWork() = 0;
    virtual int endWork() = 0;
    virtual void update(float ms) = 0;
};

// The local network server that publishes the device tree.
class ICamServer
{
public:
    virtual ~ICamServer() = default;
    // With `wait` true, returns only once the server thread has reported its start result.
    virtual int start(bool wait) = 0;
    virtual void stopListening() = 0;
    virtual int stop() = 0;
};

// The list of remote servers and Wi-Fi cameras.
class ICamServerList
{
public:
    virtual ~ICamServerList() = default;
    virtual int beginWork() = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int endWork() = 0;
    virtual void onUpdate(float ms) = 0;
};

// Burst frame-rate data; it connects to the root's signals itself when it is made.
class ICamBurstStackingHelper
{
public:
    virtual ~ICamBurstStackingHelper() = default;
};

// Makes the core services for one root. A service that cannot be made is an empty pointer;
// the root handles that as the service's allocation failure.
class ICamCoreFactory
{
public:
    virtual ~ICamCoreFactory() = default;
    virtual std::shared_ptr<ICamUsb> createUsb(CCamSkeleton& root) = 0;
    virtual std::shared_ptr<ICamFtdi> createFtdi(CCamSkeleton& root) = 0;
    virtual std::shared_ptr<ICamSerialPortsWatcher> createSerialPortsWatcher(CCamSkeleton& root) = 0;
    // The real device list, with its PTP transports, unless a factory makes another.
    virtual std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton& root);
    virtual std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton& root) = 0;
    // Called once, from the root's constructor: the server lives exactly as long as the root.
    virtual std::unique_ptr<ICamServer> createServer(CCamSkeleton& root) = 0;
    virtual std::shared_ptr<ICamServerList> createServerList(CCamSkeleton& root) = 0;
    virtual std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton& root) = 0;
    // The stored value of a preference, or `defaultValue` when the key is absent.
    virtual ZQVariant setting(const char* key, const ZQVariant& defaultValue) = 0;
};
