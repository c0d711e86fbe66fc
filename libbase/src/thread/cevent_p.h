#pragma once
// CEventImpl: the shared part of an event; it owns the provider and deletes it with the
// last CEvent that shares it.

#include <memory>

#include "thread/provider/ceventprovider.h"

class CEventImpl
{
public:
    explicit CEventImpl(CEventProvider* provider) : m_provider(provider) {}

    std::unique_ptr<CEventProvider> m_provider;
};
