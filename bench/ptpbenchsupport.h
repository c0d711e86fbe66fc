#pragma once
// Shared by the PTP benchmarks: a 25 MB payload and one GetObject data phase carried from
// the scripted camera through the command runner to its completion.

#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "../libzqr/tests/support/cptptesttransport.h"
#include "command/cptpcommand_common.h"
#include "cptp.h"

namespace ptpbench {

constexpr size_t kDataPhase = 25u * 1024u * 1024u;

inline std::vector<uint8_t> payload()
{
    std::vector<uint8_t> bytes(kDataPhase);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 131 + (i >> 12));
    }
    return bytes;
}

// Runs one GetObject through the device's queue, ticking at most ten times; the bytes
// received, or 0 when the data phase did not complete.
inline size_t runGetObject(CPtpTestTransport& transport, const std::shared_ptr<CPtp>& ptp)
{
    bool done = false;
    size_t received = 0;
    auto runner = std::make_shared<CPtpQueueRunner>();
    auto command =
        std::dynamic_pointer_cast<CPtpGenericPtpTransaction>(runner->createCommand(qctGenericPtpTransaction, ptp));
    command->setTransactionParam(0x1009, 1, 0x42);
    command->setCallbackComplete(CCallback<std::shared_ptr<CPtpTransaction>>(
        std::function<void(std::shared_ptr<CPtpTransaction>)>([&](std::shared_ptr<CPtpTransaction> t) {
            received = t->m_inData.getSize();
            benchmark::DoNotOptimize(t->m_inData.getData());
        })));
    runner->addFinishedCallback(CCallback<int>(std::function<void(int)>([&](int) { done = true; })));
    ptp->addQueue(runner);
    for (int tick = 0; tick < 10 && !done; ++tick) {
        transport.onUpdate(10);
        ptp->onUpdate(10);
    }
    return done ? received : 0;
}

} // namespace ptpbench
