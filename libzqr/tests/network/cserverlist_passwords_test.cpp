// The passwords of the stored server-list entries: kept in their own file, private to the
// user, never in the settings file; back on the same entries at the next start; a damaged
// file gives no password and no crash. A server without a password lets nobody in.
#include "network/cserverlist.h"

#include "core/zqerrors.h"
#include "server/cserver.h"

#include "support/nettree.h"
#include "support/privateini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileText(const CString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Identity resolution: no name service is asked.
struct PlainAddresses
{
    PlainAddresses() { CServerList::setResolver([](const CString& a, unsigned short) { return a; }); }
    ~PlainAddresses() { CServerList::setResolver(CServerList::Resolver()); }
};

void addEntry(CServerList& list, const char* address, unsigned short port, bool stored, const char* password)
{
    CServerListInfo info;
    info.setName(CString("entry"));
    info.setAddress(CString(address));
    info.setPort(port);
    info.setType(stRemoteServer);
    info.setStored(stored);
    info.setPassword(CString(password));
    ASSERT_EQ(list.addServer(info), ZQ_OK);
}

} // namespace

TEST(ServerListPasswords, StayOutOfTheSettingsAndComeBackWithTheirEntries)
{
    qrtest::PrivateIniApp app;
    PlainAddresses plain;
    {
        CServerList list;
        addEntry(list, "10.1.1.1", 4316, true, "first-secret");
        addEntry(list, "10.1.1.1", 4317, true, "second-secret");
        addEntry(list, "10.1.1.2", 4316, false, "unstored-secret");
        addEntry(list, "10.1.1.3", 4316, true, "");
        list.save();
    }
    const CString path = CServerList::passwordsPath();
    ASSERT_FALSE(path.isEmpty());
    struct stat info {};
    ASSERT_EQ(::stat(path.data(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string ini = app.iniText();
    EXPECT_NE(ini.find("ServerList"), std::string::npos);
    for (const char* secret : {"first-secret", "second-secret", "unstored-secret"})
        EXPECT_EQ(ini.find(secret), std::string::npos) << secret;
    const std::string kept = fileText(path);
    EXPECT_NE(kept.find("first-secret"), std::string::npos);
    EXPECT_EQ(kept.find("unstored-secret"), std::string::npos) << "only stored entries are kept";

    CServerList again;
    ASSERT_EQ(again.numServers(), 3);
    EXPECT_EQ(again.infoByOrd(0).password(), CString("first-secret"));
    EXPECT_EQ(again.infoByOrd(1).password(), CString("second-secret"));
    EXPECT_EQ(again.infoByOrd(2).password(), CString());
}

TEST(ServerListPasswords, ADamagedFileGivesNoPassword)
{
    qrtest::PrivateIniApp app;
    PlainAddresses plain;
    {
        CServerList list;
        addEntry(list, "10.1.1.1", 4316, true, "first-secret");
        list.save();
    }
    const CString path = CServerList::passwordsPath();
    const std::string good = fileText(path);
    ASSERT_GT(good.size(), 12u);
    std::string hugeCount = good;
    hugeCount[6] = hugeCount[7] = hugeCount[8] = '\x7f';
    const struct
    {
        std::string bytes;
        const char* password;
    } cases[] = {
        {good.substr(0, 3), ""},               // cut in the magic
        {"ZQXW" + good.substr(4), ""},         // another magic
        {good.substr(0, good.size() - 4), ""}, // cut in the password
        // A count far beyond the bytes there is not believed: the one record is read.
        {hugeCount, "first-secret"},
    };
    for (const auto& c : cases) {
        {
            std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        CServerList list;
        ASSERT_EQ(list.numServers(), 1);
        EXPECT_EQ(list.infoByOrd(0).password(), CString(c.password));
    }
}

TEST(ServerListPasswords, AServerWithoutAPasswordLetsNobodyIn)
{
    qrtest::Instance served{CString()};
    ASSERT_NE(served.port, 0);
    EXPECT_FALSE(served.server.hasPassword());
    EXPECT_FALSE(served.server.checkPassword(CString()));
    for (const char* password : {"", "anything"}) {
        SCOPED_TRACE(password);
        qrtest::Instance local{CString("local")};
        qrtest::Mirror m(local, CString(password));
        ASSERT_EQ(m.connectTo(served), ZQ_OK);
        ASSERT_TRUE(local.waiter.waitFor([&] { return m.finished + m.refused > 0; }));
        EXPECT_EQ(m.finished.load(), 0);
        EXPECT_FALSE(m.client.isAuthorised());
        EXPECT_EQ(m.root->numNetObjects(), 0u);
    }
}
