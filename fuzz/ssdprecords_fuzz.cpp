// Feeds arbitrary datagrams to the SSDP listener's record update, as they would arrive on
// the multicast group: announcements, refreshes and byebyes of any USN, then expiry. The
// record table must stay within its bound and every time computed must stay in range.
#include "ssdp/cservicessdp_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CServiceSSDP_impl impl(0);
    // NUL bytes, which no SSDP text carries, separate the datagrams.
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            impl.parsePacket(text + start, i - start);
            start = i + 1;
        }
    }
    if (impl.m_records.size() > CServiceSSDP_impl::kMaxRecords)
        std::abort();
    impl.expireRecords(CServiceSSDP_impl::Clock::now() + std::chrono::hours(24 * 365));
    return 0;
}
