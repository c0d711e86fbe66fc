#include "steppers/transport/ctrinamictransport.h"

#include <cstring>
#include <mutex>

#include "core/logger.h"
#include "core/assertfunction.h"
#include "steppers/transport/ctmclframe.h"

namespace {
const char* const kFile = "src/steppers/transport/ctrinamictransport";

template <class Link>
CTrinamicTransport::Response exchangeWith(Link& link, const CByteArray& command, const CString& who)
{
    const uint8_t instruction = command.getSize() > 1 ? static_cast<const uint8_t*>(command.getData())[1] : 0;
    railexchange::Request request;
    request.bytes = static_cast<const uint8_t*>(command.getData());
    request.size = command.getSize();
    request.frameSize = &tmcl::frameSize;
    request.answersAnother = [instruction](const uint8_t* bytes, size_t size) {
        // A frame that is no module's well-formed reply leaves the line out of step as well.
        const tmcl::Reply parsed = tmcl::parseReply(bytes, size, CTrinamicTransport::kModuleAddress);
        return (parsed.status == 0 && !parsed.ok) || tmcl::answersAnother(bytes, size, instruction);
    };
    const railexchange::Result r = link.exchange(request, tmcl::resyncRequest(), who);
    if (!r.answered()) {
        CTrinamicTransport::Response failed;
        failed.outcome = r.outcome;
        return failed;
    }
    return CTrinamicTransport::makeResponse(CByteArray(r.reply.data(), r.reply.size()));
}
} // namespace

CTrinamicTransport::Response CTrinamicTransport::exchangeOver(CTransportDeviceFtdi& link, const CByteArray& command,
                                                              const CString& who)
{
    return exchangeWith(link, command, who);
}

CTrinamicTransport::Response CTrinamicTransport::exchangeOver(CTransportDeviceCom& link, const CByteArray& command,
                                                              const CString& who)
{
    return exchangeWith(link, command, who);
}

CTrinamicTransport::Response CTrinamicTransport::makeResponse(const CByteArray& reply, uint8_t address)
{
    Response response;
    response.outcome = railexchange::Outcome::Answered;
    const tmcl::Reply parsed =
        tmcl::parseReply(static_cast<const uint8_t*>(reply.getData()), reply.getSize(), address);
    if (parsed.status == 0 && !parsed.ok) {
        response.outcome = railexchange::Outcome::OtherReply;
        return response;
    }
    response.data = reply;
    response.ok = parsed.ok;
    response.status = parsed.status;
    response.value = parsed.value;
    return response;
}

CTrinamicTransport::CTrinamicTransport() = default;

CTrinamicTransport::~CTrinamicTransport()
{
    stopWorker();
}

void CTrinamicTransport::stopWorker()
{
    m_stopping = true;
    m_worker.reset();
}

void CTrinamicTransport::update(float)
{
    m_results.processQueue();
}

void CTrinamicTransport::resetLink(const std::shared_ptr<CFocusDevice>& rail)
{
    if (const std::shared_ptr<CTransportDevice> link = linkFor(rail.get())) {
        std::lock_guard<CMutex> io(m_ioMutex);
        link->m_sync.reset();
    }
}

CByteArray CTrinamicTransport::composeCommand(TrinamicCommand command, uint8_t type, const ZQVariant& value,
                                              uint8_t motor, uint8_t address) const
{
    uint32_t bits = 0;
    switch (value.type()) {
    case ZQVariant::Double: {
        const float f = float(value.toDouble());
        std::memcpy(&bits, &f, sizeof(bits));
        break;
    }
    case ZQVariant::Int:
    case ZQVariant::UInt:
        bits = value.toUInt32();
        break;
    case ZQVariant::Invalid:
        break;
    default:
        triggerAssertion_u("invalid value passed",
                           QR_ASSERT_FUNCTION,
                           kFile, 40);
        return CByteArray();
    }
    return tmcl::composeCommand(uint8_t(command), type, bits, motor, address);
}

std::shared_ptr<CTransportDevice> CTrinamicTransport::linkFor(const CFocusDevice* rail) const
{
    std::lock_guard<CMutex> guard(m_linkMutex);
    const auto it = m_links.find(rail);
    return it == m_links.end() ? nullptr : it->second;
}

CTrinamicTransport::Response CTrinamicTransport::sendCommand(const std::shared_ptr<CFocusDevice>& device,
                                                             TrinamicCommand command, uint8_t type,
                                                             const ZQVariant& value, uint8_t motor, uint8_t address)
{
    // The link is held for the whole exchange: a removal meanwhile frees it afterwards.
    const std::shared_ptr<CTransportDevice> link = linkFor(device.get());
    if (!link) {
        return Response();
    }
    const CByteArray frame = composeCommand(command, type, value, motor, address);
    if (frame.getSize() == 0) {
        return Response();
    }
    return performTransaction(link, frame);
}

void CTrinamicTransport::attachRail(const std::shared_ptr<CFocusDevice>& rail,
                                    const std::shared_ptr<CTransportDevice>& link)
{
    {
        std::lock_guard<CMutex> guard(m_linkMutex);
        m_links[rail.get()] = link;
    }
    attachDevice(rail, link);
}

void CTrinamicTransport::probeOffTick(std::function<std::function<void()>()> probe)
{
    if (m_stopping) {
        return;
    }
    if (!m_worker) {
        m_worker = std::make_unique<CWorkerThreadPool>(1, "Trinamic probe");
    }
    ++m_probesInFlight;
    m_worker->enqueue([this, probe = std::move(probe)] {
        std::function<void()> result = m_stopping ? std::function<void()>() : probe();
        m_results.invokeQueued([this, result = std::move(result)] {
            --m_probesInFlight;
            if (result) {
                result();
            }
        });
    });
}
