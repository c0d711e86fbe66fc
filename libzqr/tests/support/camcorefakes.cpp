#include "support/camcorefakes.h"

#include <algorithm>

#include "ccamskeleton.h"

size_t CamCoreJournal::count(const std::string& entry) const
{
    return size_t(std::count(m_entries.begin(), m_entries.end(), entry));
}

std::vector<std::string> CamCoreJournal::withPrefix(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& e : m_entries) {
        if (e.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(e);
        }
    }
    return out;
}

FakeCamBurstStackingHelper::FakeCamBurstStackingHelper(CamCoreJournal& j, CCamSkeleton& root) : journal(j)
{
    journal.add("helper.construct");
    connections += root.signalInitedWithError().connect(
        std::function<void(int)>([this](int result) { initResults.push_back(result); }));
    connections += root.signalPreferencesChanged().connect(std::function<void()>([this] { ++preferencesChanges; }));
}

bool FakeCamCoreFactory::isMissing(const std::string& name) const
{
    return std::find(missing.begin(), missing.end(), name) != missing.end();
}

std::shared_ptr<ICamUsb> FakeCamCoreFactory::createUsb(CCamSkeleton&)
{
    if (isMissing("usb")) {
        return nullptr;
    }
    journal.add("usb.create");
    usb = std::make_shared<FakeCamUsb>(journal);
    return usb;
}

std::shared_ptr<ICamFtdi> FakeCamCoreFactory::createFtdi(CCamSkeleton&)
{
    if (isMissing("ftdi")) {
        return nullptr;
    }
    journal.add("ftdi.create");
    return std::make_shared<FakeCamFtdi>(journal);
}

std::shared_ptr<ICamSerialPortsWatcher> FakeCamCoreFactory::createSerialPortsWatcher(CCamSkeleton&)
{
    if (isMissing("watcher")) {
        return nullptr;
    }
    journal.add("watcher.create");
    return std::make_shared<FakeCamSerialPortsWatcher>(journal);
}

std::shared_ptr<ICamDeviceList> FakeCamCoreFactory::createDeviceList(CCamSkeleton&)
{
    if (isMissing("deviceList")) {
        return nullptr;
    }
    journal.add("deviceList.create");
    deviceList = std::make_shared<FakeCamDeviceList>(journal);
    deviceList->beginResult = deviceListBeginResult;
    deviceList->closingCalls = deviceListClosingCalls;
    deviceList->publishedOn = publishedOn;
    return deviceList;
}

std::shared_ptr<ICamSteppers> FakeCamCoreFactory::createSteppers(CCamSkeleton&)
{
    if (isMissing("steppers")) {
        return nullptr;
    }
    journal.add("steppers.create");
    auto steppers = std::make_shared<FakeCamSteppers>(journal);
    steppers->beginResult = -1;
    return steppers;
}

std::unique_ptr<ICamServer> FakeCamCoreFactory::createServer(CCamSkeleton&)
{
    if (isMissing("server")) {
        return nullptr;
    }
    auto made = std::make_unique<FakeCamServer>(journal);
    made->startResult = serverStartResult;
    server = made.get();
    return made;
}

std::shared_ptr<ICamServerList> FakeCamCoreFactory::createServerList(CCamSkeleton&)
{
    if (isMissing("serverList")) {
        return nullptr;
    }
    journal.add("serverList.create");
    return std::make_shared<FakeCamServerList>(journal);
}

std::shared_ptr<ICamBurstStackingHelper> FakeCamCoreFactory::createBurstStackingHelper(CCamSkeleton& root)
{
    if (isMissing("helper")) {
        return nullptr;
    }
    helper = std::make_shared<FakeCamBurstStackingHelper>(journal, root);
    return helper;
}

ZQVariant FakeCamCoreFactory::setting(const char* key, const ZQVariant& defaultValue)
{
    auto it = settings.find(key);
    return it == settings.end() ? defaultValue : it->second;
}
