// Feeds arbitrary bytes to the Canon viewfinder-block parser: record lengths from the block
// must never lead to a read past it, a wrapped position or an oversized copy.
#include "ptp/canon/cptpcanonliveview.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CPtpCanonLiveView parser(CSize(6000, 4000), CCameraLV::rtNone);
    parser.assignLvObject(size == 0 ? CByteArray() : CByteArray(data, size));
    CCameraLV::LiveViewInfo info;
    parser.makeLvInfo(info);
    if (info.image.getSize() > size)
        __builtin_trap();
    return 0;
}
