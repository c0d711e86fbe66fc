#pragma once
// CObject: a base for objects that receive deferred calls; it owns their queue and drains
// it when the owner's update tick calls processQueue.

#include "callback/cexecutionqueue.h"

class CObject
{
public:
    virtual ~CObject() = default;

    void processQueue() { m_executionQueue.processQueue(); }

protected:
    CExecutionQueue m_executionQueue;
};
