// Feeds arbitrary bytes to the Nikon live-view frame reader in each header layout: the
// fixed headers of the older models and the length-prefixed header of the newer ones.
#include <cstddef>
#include <cstdint>

#include "cameramodel.h"
#include "ptp/cptpliveview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CByteArray object = size ? CByteArray(data, size) : CByteArray();
    for (int32_t model : {cmNikonD300, cmNikonD90, cmNikonD7000, cmNikonD850}) {
        CPTPNikonLiveView reader(model);
        reader.assignLvObject(object);
        CCameraLV::LiveViewInfo info;
        reader.makeLvInfo(info);
        if (!reader.headerValid() && !info.image.isEmpty()) {
            __builtin_trap();
        }
        if (reader.headerValid() && (reader.lvHeaderSize() > size || info.image.getSize() != size - reader.lvHeaderSize())) {
            __builtin_trap();
        }
    }
    return 0;
}
