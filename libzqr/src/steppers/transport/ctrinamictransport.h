#pragma once
// The carrier of TMCL commands between a Trinamic rail and its motion-control module: builds
// the 9-byte command, finds the rail's link and runs one exchange through the concrete
// transport (FTDI chip or serial port). Exchanges block, so they run on workers: probes on
// the transport's own worker, a rail's commands on the rail's worker. What the core tick
// must learn comes back through the transport's execution queue, drained in update().

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "callback/cexecutionqueue.h"
#include "core/zqvariant.h"
#include "steppers/csteppertransport.h"
#include "thread/cmutex.h"
#include "thread/cworkerthread.h"

// The TMCL instruction numbers the rail and its transports send.
enum TrinamicCommand : uint8_t
{
    tcMoveToPosition = 4,
    tcSetAxisParameter = 5,
    tcGetAxisParameter = 6,
    tcRestoreAxisParameter = 8,
    tcGetFirmwareVersion = 136,
};

class CTrinamicTransport : public CStepperTransport
{
public:
    // The module address and motor of every command this system sends.
    static constexpr uint8_t kModuleAddress = 1;
    static constexpr uint8_t kMotor = 0;
    // The bound on each transfer. The read of a reply waits for its 9 bytes as they come in
    // (up to this bound) rather than after a fixed pause, so an exchange takes what the
    // module takes.
    static constexpr int kTransferTimeoutMs = CTransportDeviceFtdi::kDefaultTimeoutMs;

    // One exchange's outcome. A reply counts only when it is exactly 9 bytes with the right
    // checksum and module address; anything else is the failed response (status 0).
    struct Response
    {
        // Whether the exchange brought this command's reply; `ok` says whether the module
        // accepted the command.
        railexchange::Outcome outcome = railexchange::Outcome::Failed;
        CByteArray data;
        bool ok = false;
        uint8_t status = 0;
        // Bytes 4 to 7 of an accepted reply, most significant first.
        int32_t value = 0;
    };
    static Response makeResponse(const CByteArray& reply, uint8_t address = kModuleAddress);

    CTrinamicTransport();
    ~CTrinamicTransport() override;

    // Drains the results of the probes (attachments happen here, on the core tick).
    void update(float ms) override;
    void resetLink(const std::shared_ptr<CFocusDevice>& rail) override;

    // The 9 bytes of a command; empty (with an assertion) for a value that is neither a
    // number nor invalid.
    CByteArray composeCommand(TrinamicCommand command, uint8_t type, const ZQVariant& value, uint8_t motor,
                              uint8_t address) const;

    // One exchange for an attached rail. Blocking: called on workers, never on the core
    // tick. Safe from any thread; the failed response for a rail that is not attached.
    Response sendCommand(const std::shared_ptr<CFocusDevice>& device, TrinamicCommand command, uint8_t type,
                         const ZQVariant& value, uint8_t motor, uint8_t address);

    // One exchange over a link: the command out, the reply in. Blocking, bounded by the
    // transfer time-outs.
    virtual Response performTransaction(const std::shared_ptr<CTransportDevice>& device, const CByteArray& command) = 0;

    // Probes queued or running on the worker (tests wait on it).
    int probesInFlight() const { return m_probesInFlight.load(); }

protected:
    // Enters the rail with its link for the rails' workers too, then attaches it.
    void attachRail(const std::shared_ptr<CFocusDevice>& rail, const std::shared_ptr<CTransportDevice>& link);
    // Announces and forgets the rail whose link `matches` accepts; the link is dropped.
    template <class Match>
    std::shared_ptr<CFocusDevice> detachRail(Match matches)
    {
        std::shared_ptr<CFocusDevice> rail = detachDevice(matches);
        if (rail) {
            std::lock_guard<CMutex> guard(m_linkMutex);
            m_links.erase(rail.get());
        }
        return rail;
    }
    // Runs `probe` on the transport's worker; the result it returns runs on the core tick
    // at the next update().
    void probeOffTick(std::function<std::function<void()>()> probe);
    bool stopping() const { return m_stopping.load(); }
    // Ends the probe worker after its current exchange. Concrete transports call it first
    // in their destructors: a running probe uses their state.
    void stopWorker();

    // One exchange at a time per transport: probes and rails' commands never interleave.
    CMutex m_ioMutex;

    // One exchange over a link, under the I/O lock: the whole 9-byte reply, however it
    // arrives in pieces, and only the reply to this command. A late reply to an earlier
    // command would shift every answer after it (a position read as the target, a speed as
    // a position); it is dropped, and no command goes out while one is owed.
    static Response exchangeOver(CTransportDeviceFtdi& link, const CByteArray& command, const CString& who);
    static Response exchangeOver(CTransportDeviceCom& link, const CByteArray& command, const CString& who);

private:
    std::shared_ptr<CTransportDevice> linkFor(const CFocusDevice* rail) const;

    mutable CMutex m_linkMutex;
    std::map<const CFocusDevice*, std::shared_ptr<CTransportDevice>> m_links;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_probesInFlight{0};
    CExecutionQueue m_results;
    std::unique_ptr<CWorkerThreadPool> m_worker;
};
