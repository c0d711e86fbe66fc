// Feeds arbitrary bytes to the binary-stream reader: every value type, strings, byte arrays
// and serialised variants, in an order chosen by the input's first bytes.

#include "core/serialization.h"
#include "io/cbinarystream.h"
#include "io/cmemorydevice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t plan = data[0] % 16 + 1;
    const CByteArray bytes(data + 1, size - 1);
    CByteArray copy = bytes;
    CMemoryDevice device(&copy);
    CBinaryStream stream(&device);
    for (size_t step = 0; step < 64 && !(device.pos() >= static_cast<int64_t>(device.size())); ++step) {
        switch ((plan + step * 7) % 9) {
        case 0: { CString s; stream >> s; break; }
        case 1: { CByteArray a; stream >> a; break; }
        case 2: { int v; stream >> v; break; }
        case 3: { unsigned long long v; stream >> v; break; }
        case 4: { double v; stream >> v; break; }
        case 5: { bool v; stream >> v; break; }
        case 6: { unsigned short v; stream >> v; break; }
        case 7: { ZQVariant v = Serializer<ZQVariant>::deserialize(stream); (void)v.toString(); break; }
        default: { float v; stream >> v; break; }
        }
    }
    return 0;
}
