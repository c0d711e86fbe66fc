#pragma once
// Linux backend of the pinger: a thread sends ICMP echo requests over an ICMP datagram
// socket (no raw socket, no privileges beyond the kernel's ping group range) and matches
// the replies to the watched addresses.
#include "ping/cpingprivate.h"
#include "socket/csocketname.h"
#include "system/cguid.h"
#include "thread/cevent.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

class CByteArray;
class CSocket;

class CPingPrivate_unix : public CPingPrivate
{
public:
    class CAddressUnix : public CAddress
    {
    public:
        CSocketName m_socketName;
        std::chrono::steady_clock::time_point m_lastSend = std::chrono::steady_clock::now();
        bool m_waitingAnswer = false;
        CGuid m_id;
        CEvent m_event { false, false };
        bool m_enabled = true;
        float m_timeoutMs = 0;
    };

    // The fields of an echo reply that matter here.
    struct tagEchoReply
    {
        uint8_t type = 0;
        uint8_t code = 0;
        uint16_t checksum = 0;
        uint16_t computedChecksum = 0;
        uint16_t identifier = 0;
        int64_t timestamp = 0;
    };

    static constexpr uint32_t kInvalidOffset = 0xFFFFFFFFu;
    static constexpr size_t kEchoSize = 16;

    CPingPrivate_unix();
    ~CPingPrivate_unix() override;

    bool checkAddressImmediately(const CString& address, int timeoutMs) override;
    void start() override;
    void stop() override;
    bool started() const override { return m_running; }
    std::shared_ptr<CAddress> createNewAddress() const override;
    void fillAddress(std::shared_ptr<CAddress>& entry) const override;

    // The Internet checksum of RFC 1071, ready to be stored in the host's byte order.
    static uint16_t in_cksum(const void* data, size_t length);
    // Where the ICMP header starts: after the IPv4 header when the datagram carries one,
    // at 0 for an ICMP datagram socket, which delivers the ICMP message alone.
    // kInvalidOffset when the datagram is too short for a header and an echo message.
    static uint32_t offsetIcmpHeaderInPacket(const CByteArray& datagram, bool withIpHeader);
    // Reads an echo message at offset; false when it does not fit.
    static bool readEcho(const CByteArray& datagram, uint32_t offset, tagEchoReply& out);
    // The 16-byte echo request with its checksum.
    static CByteArray buildEchoRequest(uint16_t identifier, int64_t timestamp);

    uint16_t identifier() const { return static_cast<uint16_t>(m_identifier & 0xFFFF); }

private:
    void run();
    void sendPingWithData(const std::shared_ptr<CAddressUnix>& entry);
    void recvPing();
    void resetWaitAnswerFlag(const CString& address);
    void changeAvailableAddress(const std::shared_ptr<CAddressUnix>& entry, bool available);
    // Whether an entry is still in the list.
    bool isListed(const std::shared_ptr<CAddressUnix>& entry) const;

    std::shared_ptr<CSocket> m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested { false };
    std::atomic<bool> m_running { false };
    uint32_t m_identifier;
    // The identifier the kernel gives this socket's requests (its "port").
    std::atomic<uint16_t> m_socketIdentifier { 0 };
};
