#pragma once
// A scripted PTP camera behind the transport interface: answers, data phases, device
// reports, delays and errors are set up by the test, and everything above the transport
// runs as it would against real hardware. Every answer is carried as real USB containers
// (command, data and response blocks) and delivered from onUpdate(), the tick, never from
// inside the call that sent the request.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cptptransaction.h"
#include "cptptransport.h"

class CPtpTestTransport : public CPtpTransport
{
public:
    // What the scripted camera answers to one request.
    struct Answer
    {
        uint16_t retCode = PTP_RC_OK;
        std::vector<uint8_t> data;     // data-in phase; empty means none
        float delayMs = 0;             // tick time before the answer is delivered
        bool noResponse = false;       // the response container is missing
        bool neverAnswer = false;      // the request stays in flight for good
        bool refuse = false;           // sendPtpRequest refuses the request
    };

    // What the scripted camera reports for open, close and the session operations.
    struct Report
    {
        int result = 0;
        float delayMs = 0;
        bool refuse = false;           // the operation returns false; nothing is reported
    };

    // One request as the camera received it.
    struct Request
    {
        uint16_t code = 0;
        std::vector<uint32_t> params;
        std::vector<uint8_t> commandBlock;
        std::vector<uint8_t> dataBlock;   // the data-out container, when there was one
        std::vector<uint8_t> outData;     // its payload, read back from the container
    };

    enum Operation { opOpen, opClose, opOpenSession, opCloseSession };

    ~CPtpTestTransport() override { stopCameraThread(); }

    bool init() override { return true; }

    // Makes the scripted camera answer on a thread of its own, as a USB or network
    // transport receives on its I/O thread: the answer bytes are produced there and
    // handed over, and the tick (onUpdate) still delivers every completion.
    void startCameraThread()
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_cameraThread.joinable()) {
            return;
        }
        m_stopThread = false;
        m_cameraThread = std::thread([this] { cameraThreadMain(); });
    }

    void stopCameraThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_threadMutex);
            if (!m_cameraThread.joinable()) {
                return;
            }
            m_stopThread = true;
        }
        m_threadWake.notify_all();
        m_cameraThread.join();
    }

    std::shared_ptr<CPtpTransportDevice> addTestDevice(const char* name = "Scripted camera", void* handle = nullptr)
    {
        auto device = std::make_shared<CPtpTransportDevice>(handle, CString(name, -1));
        addDevice(device);
        return device;
    }

    // Answers queued for an operation code are used in order; once they run out the
    // default answer of that code is used, and without one the camera answers
    // OperationNotSupported (0x2005).
    void queueAnswer(uint16_t code, const Answer& answer) { m_queued[code].push_back(script(code, answer)); }
    void setDefaultAnswer(uint16_t code, const Answer& answer) { m_defaults[code] = script(code, answer); }
    void queueReport(Operation op, const Report& report) { m_reports[op].push_back(report); }

    const std::vector<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    size_t requestCount(uint16_t code) const
    {
        size_t n = 0;
        for (const Request& r : m_requests) {
            n += r.code == code ? 1 : 0;
        }
        return n;
    }
    size_t pendingCount() const { return m_pending.size(); }
    // Tick time until the soonest answer on its way is delivered; negative with none.
    float msUntilNextAnswer() const
    {
        float soonest = -1;
        for (const Pending& p : m_pending) {
            soonest = soonest < 0 ? std::max(p.remainingMs, 0.0f) : std::min(soonest, std::max(p.remainingMs, 0.0f));
        }
        return soonest;
    }
    // True while the transport is inside a device signal it emits from onUpdate.
    bool inDelivery() const { return m_delivering; }
    int deliveredFromTick() const { return m_deliveredFromTick; }

    bool open(const DevicePtr& device) override { return scheduleReport(opOpen, device); }
    bool close(const DevicePtr& device) override { return scheduleReport(opClose, device); }
    bool openSession(const DevicePtr& device) override { return scheduleReport(opOpenSession, device); }
    bool closeSession(const DevicePtr& device) override { return scheduleReport(opCloseSession, device); }
    // The link is dropped: counted; the scripted camera stays.
    bool closeConnection(const DevicePtr&) override
    {
        ++m_connectionsClosed;
        return true;
    }
    size_t connectionsClosed() const { return m_connectionsClosed; }
    // How many times the operation was asked for.
    size_t operationCount(Operation op) const
    {
        const auto found = m_asked.find(op);
        return found == m_asked.end() ? 0 : found->second;
    }

    int sendPtpRequest(const DevicePtr& device, const TransactionPtr& transaction) override
    {
        if (!device || !transaction) {
            return 0;
        }
        const uint32_t transactionId = ++m_transactionId;
        Request request;
        request.code = transaction->m_code;
        for (int i = 0; i < transaction->m_numParams && i < 5; ++i) {
            request.params.push_back(transaction->m_params[i]);
        }
        CByteArray command = transaction->makeCommandBuffer(transactionId);
        request.commandBlock = bytesOf(command);
        if (!transaction->m_outData.isEmpty()) {
            CByteArray block = transaction->makeDataBuffer(transactionId);
            request.dataBlock = bytesOf(block);
            PtpUsbContainerHeader header;
            if (readPtpUsbContainerHeader(block.getData(), block.getSize(), header)) {
                const auto* p = static_cast<const uint8_t*>(block.getData());
                request.outData.assign(p + PTP_USB_CONTAINER_HEADER_SIZE, p + header.length);
            }
        }
        m_requests.push_back(request);

        std::shared_ptr<const Scripted> answer = takeAnswer(transaction->m_code);
        if (answer->answer.refuse) {
            return 0;
        }
        if (answer->answer.neverAnswer) {
            m_inFlight.push_back(transaction);
            return 1;
        }
        Pending pending;
        pending.device = device;
        pending.transaction = transaction;
        pending.remainingMs = answer->answer.delayMs;
        pending.transactionId = transactionId;
        pending.answer = std::move(answer);
        {
            std::lock_guard<std::mutex> lock(m_threadMutex);
            if (m_cameraThread.joinable()) {
                m_cameraInbox.push_back(std::move(pending));
                m_threadWake.notify_all();
                return 1;
            }
        }
        m_pending.push_back(std::move(pending));
        return 1;
    }

    // The tick: counts the delays down and delivers every answer and report that is due,
    // in the order they were scheduled.
    void onUpdate(float ms) override
    {
        {
            // Answers the camera thread has finished join the tick's list here.
            std::lock_guard<std::mutex> lock(m_threadMutex);
            for (Pending& p : m_cameraOutbox) {
                m_pending.push_back(std::move(p));
            }
            m_cameraOutbox.clear();
        }
        for (auto& p : m_pending) {
            p.remainingMs -= ms;
        }
        for (auto& r : m_pendingReports) {
            r.remainingMs -= ms;
        }
        while (!m_pendingReports.empty() && m_pendingReports.front().remainingMs <= 0) {
            PendingReport report = m_pendingReports.front();
            m_pendingReports.pop_front();
            deliverReport(report);
        }
        std::deque<Pending> due;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->remainingMs <= 0) {
                due.push_back(std::move(*it));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        for (Pending& p : due) {
            deliverAnswer(p);
        }
    }

    // Builds the bytes the camera sends back: a data container (when there is a data
    // phase) followed by the response container.
    static std::vector<uint8_t> answerContainers(uint16_t code, uint32_t transactionId, const Answer& answer)
    {
        std::vector<uint8_t> wire;
        wire.reserve(2 * PTP_USB_CONTAINER_HEADER_SIZE + answer.data.size());
        if (!answer.data.empty()) {
            appendHeader(wire, uint32_t(PTP_USB_CONTAINER_HEADER_SIZE + answer.data.size()), PTP_USB_CONTAINER_DATA,
                         code, transactionId);
            wire.insert(wire.end(), answer.data.begin(), answer.data.end());
        }
        if (!answer.noResponse) {
            appendHeader(wire, PTP_USB_CONTAINER_HEADER_SIZE, PTP_USB_CONTAINER_RESPONSE, answer.retCode, transactionId);
        }
        return wire;
    }

private:
    // A scripted answer with the bytes the camera will send for it, prepared once when the
    // answer is scripted so that delivering it measures the initiator's side only. The
    // scripted camera does not number its answers: their containers carry id 0.
    struct Scripted
    {
        Answer answer;
        std::vector<uint8_t> wire;
    };

    static std::shared_ptr<const Scripted> script(uint16_t operation, const Answer& answer)
    {
        auto s = std::make_shared<Scripted>();
        s->answer = answer;
        s->wire = answerContainers(operation, 0, answer);
        s->answer.data.clear();
        s->answer.data.shrink_to_fit();
        return s;
    }

    struct Pending
    {
        DevicePtr device;
        TransactionPtr transaction;
        std::shared_ptr<const Scripted> answer;
        float remainingMs = 0;
        uint32_t transactionId = 0;
    };

    struct PendingReport
    {
        std::weak_ptr<CPtpTransportDevice> device;
        Operation op = opOpen;
        int result = 0;
        float remainingMs = 0;
    };

    static std::vector<uint8_t> bytesOf(const CByteArray& a)
    {
        const auto* p = static_cast<const uint8_t*>(a.getData());
        return p ? std::vector<uint8_t>(p, p + a.getSize()) : std::vector<uint8_t>();
    }

    static void appendHeader(std::vector<uint8_t>& out, uint32_t length, uint16_t type, uint16_t code, uint32_t id)
    {
        const uint8_t h[12] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                               uint8_t(type), uint8_t(type >> 8), uint8_t(code), uint8_t(code >> 8),
                               uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
        out.insert(out.end(), h, h + 12);
    }

    std::shared_ptr<const Scripted> takeAnswer(uint16_t code)
    {
        auto q = m_queued.find(code);
        if (q != m_queued.end() && !q->second.empty()) {
            std::shared_ptr<const Scripted> a = q->second.front();
            q->second.pop_front();
            return a;
        }
        auto d = m_defaults.find(code);
        if (d != m_defaults.end()) {
            return d->second;
        }
        Answer notSupported;
        notSupported.retCode = 0x2005;
        return script(code, notSupported);
    }

    bool scheduleReport(Operation op, const DevicePtr& device)
    {
        ++m_asked[op];
        Report report;
        auto q = m_reports.find(op);
        if (q != m_reports.end() && !q->second.empty()) {
            report = q->second.front();
            q->second.pop_front();
        }
        if (report.refuse) {
            return false;
        }
        m_pendingReports.push_back(PendingReport{device, op, report.result, report.delayMs});
        return true;
    }

    void deliverReport(const PendingReport& report)
    {
        DevicePtr device = report.device.lock();
        if (!device) {
            return;
        }
        DeliveryScope scope(*this);
        switch (report.op) {
        case opOpen:
            signal_deviceOpened(device).invoke(report.result);
            break;
        case opClose:
            signal_deviceClosed(device).invoke(report.result);
            break;
        case opOpenSession:
            signal_sessionOpened(device).invoke(report.result);
            break;
        case opCloseSession:
            signal_sessionClosed(device).invoke(report.result);
            break;
        }
    }

    void cameraThreadMain()
    {
        std::unique_lock<std::mutex> lock(m_threadMutex);
        while (true) {
            m_threadWake.wait(lock, [this] { return m_stopThread || !m_cameraInbox.empty(); });
            if (m_stopThread) {
                return;
            }
            Pending p = std::move(m_cameraInbox.front());
            m_cameraInbox.pop_front();
            // The answer arrives on this thread; nothing of the transaction is touched here.
            m_cameraOutbox.push_back(std::move(p));
        }
    }

    // Reads the camera's containers back the way a USB transport reads its bulk-in pipe:
    // the data container's payload becomes m_inData, the response container's code m_retCode.
    void deliverAnswer(Pending& p)
    {
        const std::vector<uint8_t>& wire = p.answer->wire;
        size_t pos = 0;
        const bool large = wire.size() > kLargeDataPhase;
        DeliveryScope scope(*this);
        if (large) {
            signal_beginDownloading(p.device).invoke();
        }
        while (pos < wire.size()) {
            PtpUsbContainerHeader header;
            if (!readPtpUsbContainerHeader(wire.data() + pos, wire.size() - pos, header)) {
                break;
            }
            if (header.type == PTP_USB_CONTAINER_DATA) {
                p.transaction->m_inData = CByteArray(wire.data() + pos + PTP_USB_CONTAINER_HEADER_SIZE,
                                                     header.length - PTP_USB_CONTAINER_HEADER_SIZE);
                if (large) {
                    signal_downloadPercent(p.device).invoke(100.0f);
                }
            } else if (header.type == PTP_USB_CONTAINER_RESPONSE) {
                p.transaction->readResponseBuffer(wire.data() + pos, header.length);
            }
            pos += header.length;
        }
        if (large) {
            signal_endDownloading(p.device).invoke();
        }
        ++m_deliveredFromTick;
        signal_transactionComplete(p.device).invoke(p.transaction);
    }

    struct DeliveryScope
    {
        explicit DeliveryScope(CPtpTestTransport& t) : transport(t), previous(t.m_delivering) { t.m_delivering = true; }
        ~DeliveryScope() { transport.m_delivering = previous; }
        CPtpTestTransport& transport;
        bool previous;
    };

    static constexpr size_t kLargeDataPhase = 1 << 20;

    std::map<uint16_t, std::deque<std::shared_ptr<const Scripted>>> m_queued;
    std::map<uint16_t, std::shared_ptr<const Scripted>> m_defaults;
    std::map<int, std::deque<Report>> m_reports;
    std::map<int, size_t> m_asked;
    size_t m_connectionsClosed = 0;
    std::deque<Pending> m_pending;
    std::deque<PendingReport> m_pendingReports;
    std::vector<TransactionPtr> m_inFlight;
    std::vector<Request> m_requests;
    uint32_t m_transactionId = 0;
    bool m_delivering = false;
    int m_deliveredFromTick = 0;

    std::mutex m_threadMutex;
    std::condition_variable m_threadWake;
    std::thread m_cameraThread;
    bool m_stopThread = false;
    std::deque<Pending> m_cameraInbox;
    std::deque<Pending> m_cameraOutbox;
};
