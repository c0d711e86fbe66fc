#pragma once
// Process-wide watcher of IPv4 addresses by ICMP echo: whether each answers and how long
// its last round trip took, plus a blocking one-shot check.
#include "text/cstring.h"

#include <memory>

class CPingPrivate;

class CPing
{
public:
    static CPing& instance();

    CPing();
    ~CPing();
    CPing(const CPing&) = delete;
    CPing& operator=(const CPing&) = delete;

    void start();
    // Forgets every address, then stops the ping thread.
    void stop();
    bool started() const;
    // Addresses are dotted IPv4 text: replies are matched by their sender's address.
    void addAddress(const CString& address, int periodMs);
    void removeAddressByAddress(const CString& address);
    void clear();
    bool isAvailableAddress(const CString& address) const;
    // Round trip of the last valid reply, in nanoseconds; 0 when none.
    double pingTime(const CString& address) const;
    bool checkAddressImmediately(const CString& address, int timeoutMs);

    CPingPrivate& privatePart() { return *m_private; }

private:
    std::shared_ptr<CPingPrivate> m_private;
};
