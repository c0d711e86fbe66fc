// Splits arbitrary text as a URL and percent-encodes it: nothing may read outside it.
#include "http/curl.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CString text(reinterpret_cast<const char*>(data), size);
    const CUrl url(text);
    url.protocol();
    url.hostName();
    url.locationWithinHost();
    CUrl::uriEncode(text);
    return 0;
}
