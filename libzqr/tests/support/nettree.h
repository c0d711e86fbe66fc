#pragma once
// Test helpers for replication: a small object type with a value and a text, its tree
// root, an instance (server with a published tree) and waits driven by notifications.

#include "server/cbasenetobject.h"
#include "server/cclient.h"
#include "server/cnetobject.h"
#include "server/cserver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qrtest {

// Woken by every replicated change the test objects see; tests wait on it for a
// condition, re-checking it at each change (and at a short tick for changes made by the
// library itself, such as a connection leaving a table).
class ChangeWaiter
{
public:
    void notify();
    // The limit only catches a hang: a loaded machine may take many seconds for a login.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_changes = 0;
};

// A replicated object: type 100, state = value and text. Message 7 asks the serving
// object to take a value; message 8 tells mirrors the serving object's new value.
class TestObject : public CNetObject
{
public:
    static constexpr uint32_t kType = 100;
    enum : uint32_t { MsgSetValue = 7, MsgValueChanged = 8 };

    explicit TestObject(ChangeWaiter* waiter, int value = 0, std::string text = {});

    uint32_t objectType() const override { return kType; }
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removedNetObject(const std::shared_ptr<CNetObject>& obj) override;

    // On the serving side: takes the value and tells every mirror.
    void setValue(int value);
    // On a mirror: asks the serving object to take the value.
    void requestValue(int value);

    int value() const;
    std::string text() const;
    int statesReceived() const;

private:
    ChangeWaiter* m_waiter;
    mutable std::mutex m_mutex;
    int m_value;
    std::string m_text;
    int m_states = 0;
};

class TestRoot : public CBaseNetObject
{
public:
    explicit TestRoot(ChangeWaiter* waiter);
    CString netType() const override { return CString("TestTree"); }
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;

private:
    ChangeWaiter* m_waiter;
};

// Finds an object of a mirror or served tree by its path of positions ({0, 1}: the
// second child of the first top-level object).
std::shared_ptr<TestObject> objectAt(const std::shared_ptr<CBaseNetObject>& root, std::vector<int> path);

// One program instance: its server listening on 127.0.0.1 at a free port, and one
// published tree (two top-level objects, the first with one child).
struct Instance
{
    explicit Instance(const CString& password);
    ~Instance();

    ChangeWaiter waiter;
    CServer server;
    std::shared_ptr<TestRoot> root;
    unsigned short port = 0;
};

// The connecting side of a test: a connection made from the instance's server, which
// links one mirror root to every remote tree it is told of and to the known ones again
// when a connection is accepted anew.
struct Mirror
{
    Mirror(Instance& local, const CString& password);
    ~Mirror();
    int connectTo(const Instance& remote);

    Instance& local;
    CClient client;
    std::shared_ptr<TestRoot> root;
    std::mutex mutex;
    std::atomic<int> finished { 0 };
    std::atomic<int> refused { 0 };
    std::atomic<int> disconnected { 0 };
    std::atomic<int> infosAdded { 0 };
    CSlotHolder slots;
};

// A connection of the `local` instance that links one root of its own (of any kind) to
// every tree the remote instance announces. disconnect() ends it; so does its end.
struct RootLink
{
    RootLink(Instance& local, std::shared_ptr<CBaseNetObject> root, const CString& password);
    ~RootLink();
    int connectTo(const Instance& remote);
    void disconnect();

    Instance& local;
    CClient client;
    std::shared_ptr<CBaseNetObject> root;
    CSlotHolder slots;

private:
    bool m_connected = false;
};

} // namespace qrtest
