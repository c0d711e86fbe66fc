#pragma once
// The work behind CPing: the list of watched addresses, their verdicts and round-trip
// times. A platform backend derives from it and does the sending and receiving.
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <list>
#include <memory>

class CPingPrivate
{
public:
    class CAddress
    {
    public:
        virtual ~CAddress() = default;
        CString m_address;
        double m_pingTime = 0;
        int m_period = 0;
        bool m_available = true;
        uint32_t m_refCount = 1;
    };

    virtual ~CPingPrivate();
    virtual bool checkAddressImmediately(const CString& address, int timeoutMs) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool started() const = 0;
    virtual void addAddress(const CString& address, int periodMs);
    virtual void clear();
    virtual void removeAddressByAddress(const CString& address);
    virtual bool isAvailableAddress(const CString& address) const;
    virtual bool isAddressAdded(const CString& address) const;
    virtual double pingTime(const CString& address) const;
    virtual std::shared_ptr<CAddress> createNewAddress() const;
    virtual void fillAddress(std::shared_ptr<CAddress>& entry) const;

    // For tests: the entries held for address, with their counts and periods.
    size_t entryCount(const CString& address) const;
    int period(const CString& address) const;
    uint32_t refCount(const CString& address) const;

protected:
    std::shared_ptr<CAddress> firstEntry(const CString& address) const;

    std::list<std::shared_ptr<CAddress>> m_addresses;
    mutable CMutex m_mutex;
};
