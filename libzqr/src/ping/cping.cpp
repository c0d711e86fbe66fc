#include "ping/cping.h"

#include "ping/cpingprivate_unix.h"

CPing& CPing::instance()
{
    static CPing ping;
    return ping;
}

CPing::CPing() : m_private(std::make_shared<CPingPrivate_unix>()) {}

CPing::~CPing()
{
    stop();
}

void CPing::start()
{
    m_private->start();
}

void CPing::stop()
{
    m_private->clear();
    m_private->stop();
}

bool CPing::started() const
{
    return m_private->started();
}

void CPing::addAddress(const CString& address, int periodMs)
{
    m_private->addAddress(address, periodMs);
}

void CPing::removeAddressByAddress(const CString& address)
{
    m_private->removeAddressByAddress(address);
}

void CPing::clear()
{
    m_private->clear();
}

bool CPing::isAvailableAddress(const CString& address) const
{
    return m_private->isAvailableAddress(address);
}

double CPing::pingTime(const CString& address) const
{
    return m_private->pingTime(address);
}

bool CPing::checkAddressImmediately(const CString& address, int timeoutMs)
{
    return m_private->checkAddressImmediately(address, timeoutMs);
}
