#pragma once
// CEventProvider: what a waitable event is made of, a set of descriptors that a wait
// watches plus the checks that decide whether a ready descriptor means "signalled".

class CEventProvider
{
public:
    CEventProvider() = default;
    CEventProvider(const CEventProvider&) = delete;
    CEventProvider& operator=(const CEventProvider&) = delete;
    virtual ~CEventProvider() = default;

    // How handle `index` is waited for: 0 readable, 1 writable, 2 exceptional condition.
    // Other values are left out of the wait.
    virtual int eventType(int index) = 0;
    virtual int eventHandle(int index) = 0;
    virtual int numEventHandles() = 0;

    // True when the event is signalled already and the wait need not block.
    virtual bool checkBeforeWait() { return false; }
    // Called for a ready handle; true when the event really counts as signalled (an
    // auto-reset event consumes its signal here).
    virtual bool checkAfterWait(int index) { return true; }

    virtual bool set() { return false; }
    virtual bool reset() { return false; }
};
