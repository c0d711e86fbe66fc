#pragma once
// Fake core services for the camera-core root: each records what the root calls on it in
// one shared journal, and their results and failures are set by the test.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "callback/callback.h"
#include "ccamcoreservices.h"

class CamCoreJournal
{
public:
    void add(const std::string& entry) { m_entries.push_back(entry); }
    const std::vector<std::string>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }
    size_t count(const std::string& entry) const;
    // The entries that start with `prefix`, in order.
    std::vector<std::string> withPrefix(const std::string& prefix) const;

private:
    std::vector<std::string> m_entries;
};

class FakeCamUsb : public ICamUsb
{
public:
    explicit FakeCamUsb(CamCoreJournal& j) : journal(j) {}
    int beginWork() override { journal.add("usb.beginWork"); return beginResult; }
    int endWork() override { journal.add("usb.endWork"); return 0; }
    int updateDeviceList() override { journal.add("usb.updateDeviceList"); return 0; }
    CamCoreJournal& journal;
    int beginResult = 0;
};

class FakeCamFtdi : public ICamFtdi
{
public:
    explicit FakeCamFtdi(CamCoreJournal& j) : journal(j) {}
    int init() override { journal.add("ftdi.init"); return 0; }
    void deinit() override { journal.add("ftdi.deinit"); }
    void update() override { journal.add("ftdi.update"); }
    CamCoreJournal& journal;
};

class FakeCamSerialPortsWatcher : public ICamSerialPortsWatcher
{
public:
    explicit FakeCamSerialPortsWatcher(CamCoreJournal& j) : journal(j) {}
    void update(float) override { journal.add("watcher.update"); }
    CamCoreJournal& journal;
};

class FakeCamDeviceList : public ICamDeviceList
{
public:
    explicit FakeCamDeviceList(CamCoreJournal& j) : journal(j) {}
    int beginWork() override { journal.add("deviceList.beginWork"); return beginResult; }
    int endWork() override
    {
        journal.add("deviceList.endWork");
        finished = closingCalls == 0;
        if (closingCalls > 0) {
            --closingCalls;
        }
        return 0;
    }
    bool isFinished() const override { return finished; }
    void onUpdate(float) override { journal.add("deviceList.onUpdate"); }
    void onUpdateCore(float) override { journal.add("deviceList.onUpdateCore"); }
    CServer* server() const override { return publishedOn; }
    CamCoreJournal& journal;
    int beginResult = 0;
    // The number of endWork calls that leave the list unfinished.
    int closingCalls = 0;
    bool finished = false;
    CServer* publishedOn = nullptr;
};

class FakeCamSteppers : public ICamSteppers
{
public:
    explicit FakeCamSteppers(CamCoreJournal& j) : journal(j) {}
    int beginWork() override { journal.add("steppers.beginWork"); return beginResult; }
    int endWork() override { journal.add("steppers.endWork"); return 0; }
    void update(float) override { journal.add("steppers.update"); }
    CamCoreJournal& journal;
    int beginResult = 0;
};

class FakeCamServer : public ICamServer
{
public:
    explicit FakeCamServer(CamCoreJournal& j) : journal(j) { journal.add("server.construct"); }
    ~FakeCamServer() override { journal.add("server.destroy"); }
    int start(bool wait) override { journal.add(wait ? "server.start(wait)" : "server.start"); return startResult; }
    void stopListening() override { journal.add("server.stopListening"); }
    int stop() override { journal.add("server.stop"); return 0; }
    CamCoreJournal& journal;
    int startResult = 0;
};

class FakeCamServerList : public ICamServerList
{
public:
    explicit FakeCamServerList(CamCoreJournal& j) : journal(j) {}
    int beginWork() override { journal.add("serverList.beginWork"); return -1; }
    int start() override { journal.add("serverList.start"); return -1; }
    int stop() override { journal.add("serverList.stop"); return 0; }
    int endWork() override { journal.add("serverList.endWork"); return 0; }
    void onUpdate(float) override { journal.add("serverList.onUpdate"); }
    CamCoreJournal& journal;
};

class FakeCamBurstStackingHelper : public ICamBurstStackingHelper
{
public:
    FakeCamBurstStackingHelper(CamCoreJournal& j, CCamSkeleton& root);
    CamCoreJournal& journal;
    // The start-up results the helper received through the root's signal.
    std::vector<int> initResults;
    int preferencesChanges = 0;
    CSlotHolder connections;
};

// Makes the fakes above. A service named in `missing` is not made; the last made service of
// each kind stays reachable for the test.
class FakeCamCoreFactory : public ICamCoreFactory
{
public:
    std::shared_ptr<ICamUsb> createUsb(CCamSkeleton& root) override;
    std::shared_ptr<ICamFtdi> createFtdi(CCamSkeleton& root) override;
    std::shared_ptr<ICamSerialPortsWatcher> createSerialPortsWatcher(CCamSkeleton& root) override;
    std::shared_ptr<ICamDeviceList> createDeviceList(CCamSkeleton& root) override;
    std::shared_ptr<ICamSteppers> createSteppers(CCamSkeleton& root) override;
    std::unique_ptr<ICamServer> createServer(CCamSkeleton& root) override;
    std::shared_ptr<ICamServerList> createServerList(CCamSkeleton& root) override;
    std::shared_ptr<ICamBurstStackingHelper> createBurstStackingHelper(CCamSkeleton& root) override;
    ZQVariant setting(const char* key, const ZQVariant& defaultValue) override;

    CamCoreJournal journal;
    std::vector<std::string> missing;
    std::map<std::string, ZQVariant> settings;
    int deviceListBeginResult = 0;
    int deviceListClosingCalls = 0;
    int serverStartResult = 0;
    CServer* publishedOn = nullptr;

    std::shared_ptr<FakeCamUsb> usb;
    std::shared_ptr<FakeCamDeviceList> deviceList;
    std::shared_ptr<FakeCamBurstStackingHelper> helper;
    FakeCamServer* server = nullptr;

private:
    bool isMissing(const std::string& name) const;
};
