// The server-list controller over the real camera core: announcements relayed on the tick,
// a view filled at once, additions, changes and removals saved; and an entry's password
// carried from the view to the connection, kept across a restart in its own private file,
// never in the settings file nor in the log.
#include "controllers/common/ccntdevicelist.h"
#include "controllers/common/ccntserverlist.h"
#include "controllers/remote/ccontrollersremote.h"
#include "core/csettings.h"
#include "core/zqerrors.h"
#include "devicelist/cdevicelist.h"
#include "devicelist/cdevicelistinfo.h"
#include "network/cserverlist.h"

#include "support/cntcorefixture.h"
#include "support/corerun.h"
#include "support/sharinginstance.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using qrtest::CoreRun;
using qrtest::CoreRuntime;
using qrtest::serverEntry;
using qrtest::LocalServer;
using qrtest::SharingInstance;

namespace fs = std::filesystem;

namespace {

struct View
{
    explicit View(CCntServerList& list)
    {
        slots += list.signal_serverAdded().connect([this](unsigned int id) { events.push_back("added " + std::to_string(id)); });
        slots += list.signal_serverChanged().connect([this](unsigned int id) { events.push_back("changed " + std::to_string(id)); });
        slots += list.signal_serverRemoved().connect([this](unsigned int id) { events.push_back("removed " + std::to_string(id)); });
    }
    std::vector<std::string> events;
    CSlotHolder slots;
};

std::shared_ptr<CCntServerList> serverListOf(const std::shared_ptr<CControllersRemote>& set)
{
    return set ? std::dynamic_pointer_cast<CCntServerList>(set->serverList()) : nullptr;
}

std::string text(unsigned int id, const char* what)
{
    return std::string(what) + " " + std::to_string(id);
}

} // namespace

TEST(ServerListController, RelaysTheListsChangesAndFillsAViewAtOnce)
{
    CoreRuntime runtime;
    CServerList& servers = *runtime.factory->serverList;
    CServerListInfo studio = serverEntry("Studio", "10.0.0.7", 4316, stRemoteServer, true);
    CServerListInfo detected = serverEntry("Detected camera", "10.0.0.8", 15740, stCanonWft, false);
    CServerListInfo nikon = serverEntry("Nikon", "10.0.0.9", 15740, stNikonWifi, true);
    for (CServerListInfo* info : {&studio, &detected, &nikon})
        ASSERT_EQ(servers.addServer(*info), ZQ_OK);
    CServerList::setResolver([](const CString& address, unsigned short) { return address; });
    const std::shared_ptr<CCntServerList> list = serverListOf(runtime.createRootSet());
    ASSERT_TRUE(list);

    // Connected after init: the queued announcements pass it by; sendServerList fills it
    // at once with the stored entries, in list order.
    View view(*list);
    runtime.core->onUpdate();
    EXPECT_TRUE(view.events.empty());
    list->sendServerList();
    EXPECT_EQ(view.events, (std::vector<std::string>{text(studio.id(), "added"), text(nikon.id(), "added")}));
    EXPECT_EQ(list->numServers(), 3);
    EXPECT_EQ(list->serverIdByOrd(1), detected.id());
    EXPECT_EQ(list->serverName(nikon.id()), CString("Nikon"));
    EXPECT_EQ(list->serverAddress(studio.id()), CString("10.0.0.7"));
    EXPECT_EQ(list->serverPort(studio.id()), 4316);
    EXPECT_EQ(list->serverType(nikon.id()), stNikonWifi);
    EXPECT_FALSE(list->isPersistentServer(detected.id()));
    EXPECT_TRUE(list->mutexServerList());

    // A port keeps its low 16 bits and the list chooses the id; a second entry at the same
    // address and port is no entry; an unstored one is not announced, and storing it later
    // is a change.
    view.events.clear();
    list->addServer(0, CString("Far"), CString("10.0.0.10"), 70000, stRemoteServer, true, CString("pw"));
    list->addServer(0, CString("Again"), CString("10.0.0.10"), 70000, stRemoteServer, true);
    list->addServer(0, CString("Quiet"), CString("10.0.0.11"), 4316, stRemoteServer, false);
    ASSERT_EQ(list->numServers(), 5);
    const unsigned int far = list->serverIdByOrd(3);
    const unsigned int quiet = list->serverIdByOrd(4);
    EXPECT_NE(far, 0u);
    EXPECT_EQ(list->serverPort(far), 4464);
    EXPECT_TRUE(list->serverHasPassword(far));
    EXPECT_FALSE(list->serverHasPassword(quiet));
    list->toggleStored(int(quiet));
    list->setServerParameters(far, CString("Far away"), CString("10.0.0.10"), 4464, stRemoteServer, true);
    EXPECT_TRUE(list->serverHasPassword(far)) << "a change without a password keeps the entry's";
    list->removeServerWithId(detected.id());
    EXPECT_TRUE(view.events.empty()) << "relayed on the tick, not at once";
    runtime.core->onUpdate();
    EXPECT_EQ(view.events, (std::vector<std::string>{text(far, "added"), text(quiet, "changed"), text(far, "changed"),
                                                     text(detected.id(), "removed")}));
    EXPECT_EQ(list->serverName(far), CString("Far away"));
    CServerList::setResolver(CServerList::Resolver());
}

namespace {

// Every file under `folder` that holds `needle`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& needle)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder)) {
        if (file.is_regular_file() && readFile(file.path().string()).find(needle) != std::string::npos)
            found.push_back(file.path().string());
    }
    return found;
}

} // namespace

// The user adds the other instance with its password and changes another entry's password;
// the program ends and starts again. The entries are back with their passwords, and the
// first connects with its own. The passwords are in their private file only: neither the
// settings file nor the log holds them.
TEST(ServerListController, EntriesAndPasswordsSurviveARestartOutsideTheSettingsAndTheLog)
{
    const std::string password = "Tr0ub4dor&3-in-the-list";
    const std::string changed = "correct horse battery";
    PrivateSettings settings;
    CSettings(false).setValue("Preferences/General/ParentFolder", ZQVariant(CString(settings.home().makeFolder("Pictures"))));
    CapturedLog log;
    SharingInstance sharing{CString(password)};
    ASSERT_TRUE(sharing.listening());
    LocalServer local;

    {
        CoreRun run;
        const std::shared_ptr<CCntServerList> list = serverListOf(run.createRootSet());
        ASSERT_TRUE(list);
        list->addServer(0, CString("Sharing"), CString("127.0.0.1"), sharing.port, stRemoteServer, true,
                        CString(password));
        list->addServer(0, CString("Other"), CString("127.0.0.3"), 4316, stRemoteServer, true, CString("first one"));
        ASSERT_EQ(list->numServers(), 2);
        const unsigned int other = list->serverIdByOrd(1);
        list->setServerParameters(other, CString("Other"), CString("127.0.0.3"), 4316, stRemoteServer, true,
                                  CString(changed));
        run.core->removeAllControllers();
    }

    const CString path = CServerList::passwordsPath();
    ASSERT_FALSE(path.isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(path.data(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CoreRun run;
    const std::shared_ptr<CControllersRemote> set = run.createRootSet();
    const std::shared_ptr<CCntServerList> list = serverListOf(set);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->numServers(), 2);
    const unsigned int sharingId = list->serverIdByOrd(0);
    const unsigned int otherId = list->serverIdByOrd(1);
    EXPECT_EQ(list->serverName(sharingId), CString("Sharing"));
    EXPECT_EQ(list->serverPort(sharingId), sharing.port);
    EXPECT_TRUE(list->isPersistentServer(otherId));
    EXPECT_EQ(run.factory->serverList->serverInfoById(sharingId).password(), CString(password));
    EXPECT_EQ(run.factory->serverList->serverInfoById(otherId).password(), CString(changed));

    // The restored entry connects with its own password.
    const std::shared_ptr<CCntDeviceList> devices = std::dynamic_pointer_cast<CCntDeviceList>(set->deviceList());
    ASSERT_TRUE(devices);
    const std::shared_ptr<CDeviceListInfo> node =
        run.factory->deviceList->deviceListInfo()->infoByServerId(sharingId);
    ASSERT_TRUE(node);
    devices->toggleConnectedState(node->infoId());
    ASSERT_TRUE(run.tickUntil([&] { return devices->isRemoteServer(node->infoId()); }));

    for (const std::string& secret : {password, changed, std::string("first one")}) {
        SCOPED_TRACE(secret);
        const std::vector<std::string> holding = filesHolding(settings.home().path(), secret);
        for (const std::string& file : holding)
            EXPECT_EQ(file, path.toStdString()) << "the password is in " << file;
        EXPECT_FALSE(log.contains(secret));
    }
    EXPECT_EQ(filesHolding(settings.home().path(), password).size(), 1u);
    set->deinit();
    run.core->removeAllControllers();
}

TEST(ServerListController, AnswersItsDefaultsOnceTheCoresListIsGone)
{
    PrivateSettings settings;
    std::shared_ptr<CCntServerList> list;
    unsigned int id = 0;
    {
        CoreRun run;
        list = serverListOf(run.createRootSet());
        ASSERT_TRUE(list);
        list->addServer(0, CString("Studio"), CString("10.0.0.7"), 4316, stRemoteServer, true);
        ASSERT_EQ(list->numServers(), 1);
        id = list->serverIdByOrd(0);
        run.core->removeAllControllers();
    }
    // The device nodes' hook to the server list outlives the core until it is cleared.
    CDeviceListInfo::setServerEntries(nullptr);
    EXPECT_EQ(list->numServers(), 0);
    EXPECT_EQ(list->serverIdByOrd(0), CCntServerList::kNoId);
    EXPECT_EQ(list->serverPort(id), 0);
    EXPECT_EQ(list->serverName(id), CString());
    EXPECT_FALSE(list->mutexServerList());
    // Changes do nothing, and nothing fails.
    list->addServer(0, CString("Late"), CString("10.0.0.8"), 4316, stRemoteServer, true);
    list->toggleStored(int(id));
    list->removeServerWithId(id);
    list->sendServerList();
}
