#pragma once
// CEventProvider_Socketpair: an event kept in a local datagram socket pair, so that a
// signalled event is a readable descriptor that select/poll can wait on with sockets.

#include "thread/cmutex.h"
#include "thread/provider/ceventprovider.h"

class CEventProvider_Socketpair : public CEventProvider
{
public:
    CEventProvider_Socketpair(bool manualReset, bool initialState);
    ~CEventProvider_Socketpair() override;

    int eventType(int index) override;
    int eventHandle(int index) override;
    int numEventHandles() override;

    bool checkAfterWait(int index) override;
    bool set() override;
    bool reset() override;

private:
    // Takes the one queued datagram from the read end; false when there is none.
    bool takeDatagram();

    CMutex m_mutex;
    bool m_manualReset;
    bool m_signalled = false;
    // [0] write end, [1] read end; -1 when the pair could not be made.
    int m_sockets[2] = {-1, -1};
};
