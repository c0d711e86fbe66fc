// Feeds arbitrary bytes through the message cutter, as a peer's stream would arrive, and
// every payload decoder over each message that it cuts off.
#include "core/zqvariant.h"
#include "io/cnetmsg.h"
#include "io/cnetmsgcutter.h"
#include "system/cguid.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

#include <cstddef>
#include <cstring>
#include <cstdint>

namespace {

// Decodes a payload with the decoders in an order the bytes choose.
void decodeAll(CNetMsg& msg)
{
    msg.header();
    for (int step = 0; step < 64 && msg.dataLeft() > 0; ++step) {
        unsigned char selector = 0;
        msg.read(&selector, 1);
        switch (selector % 7) {
        case 0: {
            CString s;
            msg >> s;
            break;
        }
        case 1: {
            CByteArray b;
            msg >> b;
            break;
        }
        case 2: {
            CGuid g(CString(""));
            msg >> g;
            break;
        }
        case 3: {
            CStringList list;
            msg >> list;
            break;
        }
        case 4: {
            ZQVariant v;
            msg >> v;
            CNetMsg again;
            again << v; // whatever was decoded must encode again
            break;
        }
        case 5:
            msg.readUInt32();
            break;
        default:
            msg.setReadPos(static_cast<int>(msg.readUInt32()));
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size in which the stream arrives and a size limit.
    const size_t chunk = 1 + (data[0] & 0x3F);
    CNetMsgCutter cutter;
    cutter.setMaxMessageSize((data[0] & 0x80) ? 4096 : NETMSG_DEFAULT_MAX_SIZE);
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    // Bit 0x40: the bytes land straight in the cutter's store, as a connection receives
    // them, as many as the message under way asks for.
    const bool inPlace = (data[0] & 0x40) != 0;
    for (size_t pos = 0; pos < streamSize;) {
        size_t n = streamSize - pos < chunk ? streamSize - pos : chunk;
        if (inPlace) {
            const size_t want = cutter.wantedBytes(chunk, 4 * chunk);
            n = streamSize - pos < want ? streamSize - pos : want;
            unsigned char* space = cutter.appendSpace(want);
            if (!space)
                break;
            std::memcpy(space, stream + pos, n);
            cutter.commit(n);
        } else {
            cutter.append(stream + pos, n);
        }
        pos += n;
        CNetMsg msg;
        while (cutter.next(msg) == CNetMsgCutter::Message)
            decodeAll(msg);
        if (cutter.isMalformed())
            break;
    }

    // The same bytes as one headerless payload, read by each decoder from the start.
    for (int which = 0; which < 5; ++which) {
        CNetMsg whole(CByteArray(data, size));
        switch (which) {
        case 0: {
            ZQVariant v;
            while (whole.dataLeft() > 0)
                whole >> v;
            break;
        }
        case 1: {
            CStringList list;
            whole >> list;
            break;
        }
        case 2: {
            CByteArray b;
            whole >> b;
            break;
        }
        case 3: {
            CString s;
            whole >> s;
            break;
        }
        default:
            decodeAll(whole);
            break;
        }
    }
    return 0;
}
