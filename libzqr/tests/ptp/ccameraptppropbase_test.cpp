// The PTP property: items from descriptors, read, write and read-back on the scripted
// camera, concurrent writes that each complete, the descriptor block of the mirror
// messages, and a mirrored camera on a second instance over loopback.
#include "ptp/ccameraptppropbase.h"

#include "io/cnetmsg.h"
#include "ptp/cptppropgeneric.h"
#include "socket/csocketname.h"
#include "support/cameraptpfixture.h"
#include "support/nettree.h"
#include "core/cloggeros.h"
#include "support/ptplogcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qrtest;

namespace {

// A property of the base behaviour, replicated under an object type that has mirrors.
class PlainProp : public CCameraPtpPropBase
{
public:
    static constexpr uint32_t kType = 14;
    PlainProp(const std::weak_ptr<CCameraPtp>& camera, uint16_t code, ChangeWaiter* waiter = nullptr)
        : CCameraPtpPropBase(camera, code), m_waiter(waiter)
    {
    }
    uint32_t objectType() const override { return kType; }
    enPropType type() const override { return ptAperture; }
    void propChanged() override
    {
        ++changes;
        CCameraPtpPropBase::propChanged();
        if (m_waiter) {
            m_waiter->notify();
        }
    }
    void requestComplete(int result) override
    {
        completions.push_back(result);
        CCameraPtpPropBase::requestComplete(result);
        if (m_waiter) {
            m_waiter->notify();
        }
    }
    using CCameraPtpPropBase::m_sendDescOnChange;

    std::atomic<int> changes {0};
    std::vector<int> completions;

private:
    ChangeWaiter* m_waiter;
};

class PropBase : public CameraPtpFixtureT<CPtp>
{
protected:
    void SetUp() override
    {
        CameraPtpFixtureT<CPtp>::SetUp();
        transport->setDefaultAnswer(0x1016, Answer());
        prop = std::make_shared<PlainProp>(camera, 0xD1F2);
        camera->properties()->addProperty(prop);
        ASSERT_EQ(ptp->open(nullptr), ZQ_OK);
        ASSERT_EQ(ptp->openSession(nullptr), ZQ_OK);
        ASSERT_TRUE(tickUntil([&] { return ptp->isSessionOpened() && idle(); }));
    }
    std::shared_ptr<PlainProp> prop;
};

} // namespace

TEST_F(PropBase, ItemsFollowTheFormOfTheDescriptor)
{
    struct Case
    {
        const char* what;
        DevicePropDesc desc;
        int32_t numItems;
        int32_t current;
        uint32_t currentId;
        std::vector<std::pair<int32_t, uint32_t>> ids;     // ordinal → id
        std::vector<std::pair<uint32_t, int32_t>> ordinals; // id → ordinal
    };
    DevicePropDesc range;
    range.propCode = 0xD1F2;
    range.formFlag = DevicePropDesc::ffRange;
    range.currentValue = ZQVariant(77u);
    DevicePropDesc none;
    none.propCode = 0xD1F2;
    none.currentValue = ZQVariant(5u);
    const Case cases[] = {
        {"enumeration", enumDesc(0xD1F2, 20, {10, 20, 30}), 3, 1, 20,
         {{1, 20}, {3, 0xFFFFFFFF}, {-1, 0xFFFFFFFF}}, {{30, 2}, {40, -1}}},
        {"value outside the list", enumDesc(0xD1F2, 25, {10, 20, 30}), 3, -1, 0xFFFFFFFF, {}, {}},
        {"range", range, 0, 0, 77, {{0, 77}}, {{77, 0}, {78, -1}}},
        {"no form", none, 0, -1, 0xFFFFFFFF, {}, {{5, -1}}},
    };
    for (const Case& c : cases) {
        ptp->setProperty(0xD1F2, c.desc);
        ASSERT_EQ(prop->readProp(), ZQ_OK);
        EXPECT_EQ(prop->numItems(), c.numItems) << c.what;
        EXPECT_EQ(prop->currentItem(), c.current) << c.what;
        EXPECT_EQ(prop->currentItemId(), c.currentId) << c.what;
        for (auto [ord, id] : c.ids) {
            EXPECT_EQ(prop->itemId(ord), id) << c.what << " ord " << ord;
        }
        for (auto [id, ord] : c.ordinals) {
            EXPECT_EQ(prop->itemOrdById(id), ord) << c.what << " id " << id;
        }
        // The default label is the current id, whatever the ordinal.
        EXPECT_EQ(text(prop->itemName(0)), text(CString(prop->currentItemId()))) << c.what;
    }
    EXPECT_EQ(text(prop->currentItemName()), "");
}

TEST_F(PropBase, ReadWriteAndReadBack)
{
    transport->setProp(0xD1F2, 20, true, {10, 20, 30});
    ASSERT_EQ(prop->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(prop->currentItemId(), 20u);
    EXPECT_TRUE(prop->canWrite());
    const int changes = prop->changes;

    // Reading the same descriptor again changes nothing.
    ASSERT_EQ(prop->readProp(), ZQ_OK);
    EXPECT_EQ(prop->changes, changes);

    runProgram(0);
    transport->setProp(0xD1F2, 30, true, {10, 20, 30}); // what the camera reports after the write
    ASSERT_EQ(prop->setValue(30), ZQ_OK);
    ASSERT_TRUE(settle());
    const auto& requests = transport->requests();
    ASSERT_GE(requests.size(), 2u);
    const auto& write = requests[requests.size() - 2];
    EXPECT_EQ(write.code, 0x1016);
    EXPECT_EQ(write.params, std::vector<uint32_t>{0xD1F2});
    EXPECT_EQ(write.outData, (std::vector<uint8_t>{30, 0, 0, 0}));
    EXPECT_EQ(requests.back().code, 0x1014); // read back
    EXPECT_EQ(prop->currentItemId(), 30u);
    EXPECT_EQ(program->completions, std::vector<int>{0});
}

TEST_F(PropBase, TwoWritesInFlightEachEndInTheirOwnCompletion)
{
    transport->setProp(0xD1F2, 10, true, {10, 20, 30});
    ASSERT_EQ(prop->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(settle());
    runProgram(0);
    ASSERT_EQ(prop->setValue(20), ZQ_OK);
    ASSERT_EQ(prop->setValue(30), ZQ_OK);
    ASSERT_TRUE(settle());
    EXPECT_EQ(prop->completions.size(), 2u);
    EXPECT_EQ(program->completions.size(), 2u);
    EXPECT_EQ(transport->requestCount(0x1016), 2u);
}

TEST_F(PropBase, AWriteTheCameraRefusesReachesTheProgramAsAFailure)
{
    transport->setProp(0xD1F2, 10, true, {10, 20});
    Answer busy;
    busy.retCode = 0x2019;
    transport->setDefaultAnswer(0x1016, busy);
    ASSERT_EQ(prop->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(settle());
    runProgram(0);
    ASSERT_EQ(prop->setValue(20), ZQ_OK);
    ASSERT_TRUE(tickUntil([&] { return !program->completions.empty(); }, 5000));
    EXPECT_NE(program->completions.front(), 0);
}

TEST_F(PropBase, WithoutDeviceOrCamera)
{
    auto orphan = std::make_shared<PlainProp>(std::weak_ptr<CCameraPtp>(), 0x5007);
    PtpLogCapture log;
    EXPECT_EQ(orphan->readProp(), ZQ_ERR_STATE);
    EXPECT_EQ(orphan->requestUpdate(), ZQ_ERR_STATE);
    EXPECT_EQ(orphan->setValueSuper(1, nullptr), ZQ_ERR_PRECONDITION);
    EXPECT_FALSE(orphan->canWrite());
    EXPECT_EQ(orphan->numItems(), 0);
    EXPECT_EQ(orphan->currentItem(), -1);
    orphan->inited();
    EXPECT_TRUE(log.contains({"camera.get()"}));
}

TEST(PropDescriptorBlock, RoundTripAndHostileCounts)
{
    DevicePropDesc d = enumDesc(0x5007, 800, {560, 800, 1100});
    d.dataType = DevicePropDesc::dtUInt16;
    d.factoryDefault = ZQVariant(560u);
    d.minValue = ZQVariant(1u);
    CNetMsg out;
    CCameraPtpPropBase::writeDescInMsg(out, d);
    CNetMsg in(out.data());
    DevicePropDesc back;
    back.propCode = 0x5007;
    ASSERT_TRUE(CCameraPtpPropBase::readDescFromMsg(in, back));
    EXPECT_TRUE(back == d);

    // A count of 0 or below gives an empty list; a count beyond the bytes present is
    // refused without allocating.
    for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 4u}) {
        DevicePropDesc none = enumDesc(0x5007, 1, {});
        CNetMsg m;
        CCameraPtpPropBase::writeDescInMsg(m, none);
        CByteArray bytes = m.data();
        // The count is the last four bytes of a block without entries.
        auto* p = static_cast<uint8_t*>(const_cast<void*>(bytes.getData())) + bytes.getSize() - 4;
        p[0] = uint8_t(count);
        p[1] = uint8_t(count >> 8);
        p[2] = uint8_t(count >> 16);
        p[3] = uint8_t(count >> 24);
        CNetMsg hostile(bytes);
        DevicePropDesc got;
        const bool ok = CCameraPtpPropBase::readDescFromMsg(hostile, got);
        EXPECT_TRUE(got.enumeration.empty()) << count;
        EXPECT_EQ(ok, int32_t(count) < 1) << count;
    }
    // Cut short anywhere: never more than the bytes present are read.
    const CByteArray whole = out.data();
    for (size_t n = 0; n < whole.getSize(); ++n) {
        CNetMsg cut(CByteArray(whole.getData(), n));
        DevicePropDesc got;
        CCameraPtpPropBase::readDescFromMsg(cut, got);
        EXPECT_LE(got.enumeration.size(), 3u);
    }
}

// ---------------------------------------------------------------------------------------
// Mirroring between two instances on loopback

namespace {

class PtpCameraRoot : public CBaseNetObject
{
public:
    explicit PtpCameraRoot(ChangeWaiter* waiter) : m_waiter(waiter) {}
    CString netType() const override { return CString("TestTree"); }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override
    {
        if (type == CCameraPtp::kObjectType) {
            auto camera = std::make_shared<CCameraPtp>();
            return camera;
        }
        return type == TestObject::kType ? std::make_shared<TestObject>(m_waiter) : nullptr;
    }
    void addedNewNetObject(const std::shared_ptr<CNetObject>&) override { m_waiter->notify(); }

private:
    ChangeWaiter* m_waiter;
};

std::shared_ptr<CCameraPtp> ptpCameraIn(const std::shared_ptr<CBaseNetObject>& root)
{
    for (uint32_t i = 0; i < root->numNetObjects(); ++i) {
        if (auto cam = std::dynamic_pointer_cast<CCameraPtp>(root->netObjectByOrd(int(i)))) {
            return cam;
        }
    }
    return nullptr;
}

ChangeWaiter* g_mirrorWaiter = nullptr;

// Log lines written from any thread (the connections log on their own threads), counted
// under a lock; each line wakes the waiter.
class LockedLog : public CLoggerOs
{
public:
    explicit LockedLog(ChangeWaiter* waiter) : m_waiter(waiter)
    {
        m_previous = Logger::m_loggerOs;
        Logger::m_loggerOs = this;
    }
    ~LockedLog() override { Logger::m_loggerOs = m_previous; }
    void writeString(const CString& line, bool) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text(line));
        }
        m_waiter->notify();
    }
    size_t count(const char* piece)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const std::string& l : m_lines) {
            n += l.find(piece) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    ChangeWaiter* m_waiter;
    CLoggerOs* m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace

TEST_F(PropBase, MirroredCameraOnASecondInstanceSeesThePropertiesAndHoldsMessagesToTheirDirection)
{
    Instance a {CString("secret")};
    Instance b {CString("other")};
    g_mirrorWaiter = &b.waiter;
    CCameraProperties::registerMirrorFactory(PlainProp::kType, [](const std::shared_ptr<CCamera>& cam) {
        return std::make_shared<PlainProp>(std::dynamic_pointer_cast<CCameraPtp>(cam), 0xD1F2, g_mirrorWaiter);
    });
    transport->setProp(0xD1F2, 20, true, {10, 20, 30});
    ASSERT_EQ(prop->requestUpdate(), ZQ_OK);
    ASSERT_TRUE(settle());
    a.root->addNetObject(camera);

    auto root = std::make_shared<PtpCameraRoot>(&b.waiter);
    RootLink link(b, root, CString("secret"));
    ASSERT_EQ(link.connectTo(a), ZQ_OK);

    std::shared_ptr<CCameraPtp> mirror;
    std::shared_ptr<PlainProp> mirrorProp;
    ASSERT_TRUE(b.waiter.waitFor([&] {
        mirror = ptpCameraIn(root);
        if (!mirror || !mirror->properties()) {
            return false;
        }
        mirrorProp = std::dynamic_pointer_cast<PlainProp>(mirror->properties()->propertyByType(ptAperture));
        return mirrorProp && mirrorProp->numItems() == 3;
    }));
    EXPECT_TRUE(mirror->isVirtualObject());
    EXPECT_EQ(text(mirror->name()), text(camera->name()));
    EXPECT_EQ(mirrorProp->currentItemId(), 20u);
    EXPECT_TRUE(mirrorProp->canWrite());

    // The mirror asks for a value: the serving side queues the write (on the connection's
    // thread) and the test's tick carries it to the camera.
    transport->setProp(0xD1F2, 30, true, {10, 20, 30});
    ASSERT_EQ(mirrorProp->setValue(30), ZQ_OK);
    ASSERT_TRUE(b.waiter.waitFor([&] { return ptp->numQueues() > 0; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(prop->currentItemId(), 30u);
    ASSERT_TRUE(b.waiter.waitFor([&] { return mirrorProp->currentItemId() == 30u && !mirrorProp->completions.empty(); }));
    EXPECT_EQ(mirrorProp->completions, std::vector<int>{0});

    // Messages that only the serving side may send are dropped when a mirror sends them.
    LockedLog log(&b.waiter);
    const int changesBefore = prop->changes;
    CNetMsg forged = mirrorProp->createNetMsg(CCameraPtpPropBase::MsgDescriptor);
    CCameraPtpPropBase::writeDescInMsg(forged, enumDesc(0xD1F2, 1, {1}));
    mirrorProp->sendMsg(forged, CClient(nullptr));
    CNetMsg forgedDone = mirror->createNetMsg(CCameraPtp::MsgRequestComplete);
    forgedDone.writeUInt32(0);
    mirror->sendMsg(forgedDone, CClient(nullptr));
    ASSERT_TRUE(b.waiter.waitFor([&] { return log.count("wrong direction") + log.count("publishing camera") >= 2; }));
    EXPECT_EQ(prop->changes, changesBefore);
    EXPECT_EQ(prop->currentItemId(), 30u);

    link.disconnect();
    CCameraProperties::unregisterMirrorFactory(PlainProp::kType);
    g_mirrorWaiter = nullptr;
}

TEST(PropPeerMessages, MessagesFromAConnectionThatIsNotAuthorisedOrOfUnknownIdAreDropped)
{
    auto mirrorProp = std::make_shared<PlainProp>(std::weak_ptr<CCameraPtp>(), 0x5007);
    mirrorProp->setVirtualObject(true);
    auto mirrorCamera = std::make_shared<CCameraPtp>();
    mirrorCamera->setVirtualObject(true);
    CClient stranger(nullptr);
    ASSERT_FALSE(stranger.isAuthorised());
    PtpLogCapture log;

    CNetMsg desc;
    CCameraPtpPropBase::writeDescInMsg(desc, enumDesc(0x5007, 1, {1, 2}));
    CNetMsg in(desc.data());
    mirrorProp->processNetMsg(CCameraPtpPropBase::MsgDescriptor, in, stranger);
    EXPECT_EQ(mirrorProp->numItems(), 0);
    EXPECT_EQ(mirrorProp->changes, 0);

    CNetMsg done;
    done.writeUInt32(0);
    CNetMsg doneIn(done.data());
    mirrorCamera->processNetMsg(CCameraPtp::MsgRequestComplete, doneIn, stranger);
    EXPECT_EQ(log.count("not authorised"), 2u);

    CNetMsg other;
    mirrorProp->processNetMsg(11, other, stranger);
    EXPECT_TRUE(log.contains({"Assertion failed: false"}));
}
