#pragma once
// Counts the users of the socket layer; Linux needs no set-up, so the count is all it keeps.

#include <atomic>

class CNetworkSetup
{
public:
    CNetworkSetup();
    ~CNetworkSetup();
    CNetworkSetup(const CNetworkSetup&) = delete;
    CNetworkSetup& operator=(const CNetworkSetup&) = delete;

    static int refs();

private:
    static std::atomic<int> m_refs;
};
