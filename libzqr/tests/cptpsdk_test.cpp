#include "cptpsdk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cptpcameralist.h"
#include "support/cptptesttransport.h"

namespace {

// A transport that writes what the SDK calls on it into a shared journal.
class JournalTransport : public CPtpTestTransport
{
public:
    JournalTransport(std::vector<std::string>& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    bool deinit() override
    {
        m_journal.push_back(m_name + ".deinit");
        return CPtpTransport::deinit();
    }
    void onUpdate(float ms) override
    {
        m_journal.push_back(m_name + ".onUpdate");
        CPtpTestTransport::onUpdate(ms);
    }
    void onUpdateCore(float) override { m_journal.push_back(m_name + ".onUpdateCore"); }

private:
    std::vector<std::string>& m_journal;
    std::string m_name;
};

TEST(PtpSdk, TransportsAreAddedTickedAndRemovedInOrder)
{
    std::vector<std::string> journal;
    auto sdk = std::make_unique<CPtpSdk>();
    ASSERT_NE(sdk->cameraList(), nullptr);
    EXPECT_TRUE(sdk->transports().empty()) << "the SDK makes no transport itself";
    CSlot added = sdk->signalAddedTransport().connect(std::function<void(std::shared_ptr<CPtpTransport>)>(
        [&](std::shared_ptr<CPtpTransport>) { journal.push_back("added"); }));
    CSlot removed = sdk->signalRemovedTransport().connect(std::function<void(std::shared_ptr<CPtpTransport>)>(
        [&](std::shared_ptr<CPtpTransport>) { journal.push_back("removed"); }));

    sdk->addTransport(nullptr);
    EXPECT_TRUE(journal.empty());
    auto a = std::make_shared<JournalTransport>(journal, "a");
    auto b = std::make_shared<JournalTransport>(journal, "b");
    sdk->addTransport(a);
    sdk->addTransport(b);
    EXPECT_EQ(journal, std::vector<std::string>({"added", "added"}));

    journal.clear();
    sdk->onUpdate(10);
    sdk->onUpdateCore(10);
    EXPECT_EQ(journal, std::vector<std::string>({"a.onUpdate", "b.onUpdate", "a.onUpdateCore", "b.onUpdateCore"}));

    journal.clear();
    sdk->removeAllTransports();
    EXPECT_EQ(journal, std::vector<std::string>({"removed", "a.deinit", "removed", "b.deinit"}));
    EXPECT_TRUE(sdk->transports().empty());

    sdk->addTransport(a);
    journal.clear();
    sdk.reset();
    EXPECT_EQ(journal, std::vector<std::string>({"a.deinit"})) << "the SDK deinits its transports when it goes";
}

TEST(PtpSdk, DestroyingTheSdkReportsItsCamerasAsRemoved)
{
    auto sdk = std::make_unique<CPtpSdk>();
    auto transport = std::make_shared<CPtpTestTransport>();
    sdk->addTransport(transport);
    std::vector<std::shared_ptr<CPtp>> added;
    std::vector<std::shared_ptr<CPtp>> removed;
    std::shared_ptr<CPtpCameraList> list = sdk->cameraList();
    CSlot a = list->signal_deviceAdded().connect(
        std::function<void(std::shared_ptr<CPtp>)>([&](std::shared_ptr<CPtp> p) { added.push_back(p); }));
    CSlot r = list->signal_deviceRemoved().connect(
        std::function<void(std::shared_ptr<CPtp>)>([&](std::shared_ptr<CPtp> p) { removed.push_back(p); }));
    list->start();
    transport->addTestDevice("Scripted camera");
    sdk->onUpdateCore(10);
    ASSERT_EQ(added.size(), 1u);
    sdk.reset();
    EXPECT_EQ(removed, added);
    EXPECT_TRUE(transport->devices().empty());
}

} // namespace
