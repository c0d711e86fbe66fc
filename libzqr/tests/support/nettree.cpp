#include "support/nettree.h"

#include "core/zqerrors.h"
#include "socket/csocketname.h"
#include "support/loopback.h"

namespace qrtest {

void ChangeWaiter::notify()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_changes;
    }
    m_cv.notify_all();
}

bool ChangeWaiter::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        const unsigned long seen = m_changes;
        m_cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_changes != seen; });
    }
}

TestObject::TestObject(ChangeWaiter* waiter, int value, std::string text)
    : m_waiter(waiter)
    , m_value(value)
    , m_text(std::move(text))
{
}

void TestObject::sendState(CNetMsg& msg)
{
    std::lock_guard lock(m_mutex);
    msg.writeUInt32(static_cast<uint32_t>(m_value));
    msg << CString(m_text.c_str());
}

void TestObject::recvState(CNetMsg& msg)
{
    CString text;
    const int value = static_cast<int>(msg.readUInt32());
    msg >> text;
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
        m_text = text.toStdString();
        ++m_states;
    }
    m_waiter->notify();
}

void TestObject::processNetMsg(uint32_t msgId, CNetMsg& msg, CClient&)
{
    if (msgId == MsgSetValue && !isVirtualObject()) {
        setValue(static_cast<int>(msg.readUInt32()));
    } else if (msgId == MsgValueChanged && isVirtualObject()) {
        {
            std::lock_guard lock(m_mutex);
            m_value = static_cast<int>(msg.readUInt32());
        }
        m_waiter->notify();
    }
}

std::shared_ptr<CNetObject> TestObject::createNetObject(uint32_t type) const
{
    return type == kType ? std::make_shared<TestObject>(m_waiter) : nullptr;
}

void TestObject::addedNewNetObject(const std::shared_ptr<CNetObject>&) { m_waiter->notify(); }
void TestObject::removedNetObject(const std::shared_ptr<CNetObject>&) { m_waiter->notify(); }

void TestObject::setValue(int value)
{
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }
    CNetMsg msg = createNetMsg(MsgValueChanged);
    msg.writeUInt32(static_cast<uint32_t>(value));
    sendMsg(msg, CClient(nullptr));
    m_waiter->notify();
}

void TestObject::requestValue(int value)
{
    CNetMsg msg = createNetMsg(MsgSetValue);
    msg.writeUInt32(static_cast<uint32_t>(value));
    sendMsg(msg, CClient(nullptr));
}

int TestObject::value() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

std::string TestObject::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

int TestObject::statesReceived() const
{
    std::lock_guard lock(m_mutex);
    return m_states;
}

TestRoot::TestRoot(ChangeWaiter* waiter)
    : m_waiter(waiter)
{
}

std::shared_ptr<CNetObject> TestRoot::createNetObject(uint32_t type) const
{
    return type == TestObject::kType ? std::make_shared<TestObject>(m_waiter) : nullptr;
}

void TestRoot::addedNewNetObject(const std::shared_ptr<CNetObject>&) { m_waiter->notify(); }

std::shared_ptr<TestObject> objectAt(const std::shared_ptr<CBaseNetObject>& root, std::vector<int> path)
{
    if (!root || path.empty())
        return {};
    std::shared_ptr<CNetObject> obj = root->netObjectByOrd(path[0]);
    for (size_t i = 1; obj && i < path.size(); ++i)
        obj = obj->netObjectByOrd(path[i]);
    return std::dynamic_pointer_cast<TestObject>(obj);
}

Instance::Instance(const CString& password)
    : root(std::make_shared<TestRoot>(&waiter))
{
    server.setPassword(password);
    server.setName(CString("Test instance"));
    root->setNetName(CString("cameras"));
    server.addBaseObject(root);
    auto first = std::make_shared<TestObject>(&waiter, 11, "first");
    root->addNetObject(first);
    root->addNetObject(std::make_shared<TestObject>(&waiter, 22, "second"));
    first->addNetObject(std::make_shared<TestObject>(&waiter, 33, "child"));
    // A free port can be taken by a test running beside this one before the server binds
    // it: another free port is tried then. Without one, port stays 0 and nothing connects.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const unsigned short candidate = unusedPort();
        if (candidate != 0 && server.setPort(candidate) == ZQ_OK && server.startListening() == ZQ_OK) {
            port = candidate;
            break;
        }
    }
}

Instance::~Instance()
{
    server.stopListening();
    server.stop();
}

Mirror::Mirror(Instance& inst, const CString& password)
    : local(inst)
    , client(inst.server.createClient())
    , root(std::make_shared<TestRoot>(&inst.waiter))
{
    client.setPassword(password);
    slots += client.signal_finishConnecting().connect([this] {
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        // Known trees are linked again on a new connection (no new info is announced).
        for (uint32_t i = 0; i < client.numBaseObjectInfo(); ++i)
            client.linkToBaseNetObject(client.baseNetObjectInfoByOrd(static_cast<int>(i)).id, root);
        local.waiter.notify();
    });
    slots += client.signal_autorizationFailed().connect([this] {
        {
            std::lock_guard lock(mutex);
            ++refused;
        }
        local.waiter.notify();
    });
    slots += client.signal_clientDisconnected().connect([this](unsigned int) {
        {
            std::lock_guard lock(mutex);
            ++disconnected;
        }
        local.waiter.notify();
    });
    slots += client.signal_addedBaseNetObjectInfo().connect([this](unsigned int, unsigned int baseId) {
        {
            std::lock_guard lock(mutex);
            ++infosAdded;
        }
        client.linkToBaseNetObject(baseId, root);
        local.waiter.notify();
    });
}

Mirror::~Mirror()
{
    client.disconnect();
    // No handler may run into this object once it is gone.
    client.stop();
    local.server.removeClientById(client.id());
}

int Mirror::connectTo(const Instance& remote)
{
    return client.connect(CSocketName(CString("127.0.0.1"), remote.port));
}

RootLink::RootLink(Instance& inst, std::shared_ptr<CBaseNetObject> linked, const CString& password)
    : local(inst), client(inst.server.createClient()), root(std::move(linked))
{
    client.setPassword(password);
    slots += client.signal_addedBaseNetObjectInfo().connect([this](unsigned int, unsigned int baseId) {
        client.linkToBaseNetObject(baseId, root);
        local.waiter.notify();
    });
}

RootLink::~RootLink()
{
    disconnect();
    // No handler may run into this object once it is gone.
    client.stop();
}

int RootLink::connectTo(const Instance& remote)
{
    m_connected = true;
    return client.connect(CSocketName(CString("127.0.0.1"), remote.port));
}

void RootLink::disconnect()
{
    if (!m_connected) {
        return;
    }
    m_connected = false;
    client.disconnect();
    local.server.removeClientById(client.id());
}

} // namespace qrtest
