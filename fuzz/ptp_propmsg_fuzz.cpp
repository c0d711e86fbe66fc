// Feeds arbitrary bytes to the readers of what a peer instance sends about a PTP camera and
// its properties: the descriptor block of the property messages, the property's and the
// camera's states.
#include <cstddef>
#include <cstdint>

#include "io/cnetmsg.h"
#include "ptp/ccameraptp.h"
#include "ptp/cptppropgeneric.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CByteArray bytes = size ? CByteArray(data, size) : CByteArray();
    {
        CNetMsg msg(bytes);
        DevicePropDesc desc;
        CCameraPtpPropBase::readDescFromMsg(msg, desc);
        (void)desc.describe();
    }
    {
        auto prop = std::make_shared<CPtpPropAperture>(std::weak_ptr<CCameraPtp>());
        CNetMsg msg(bytes);
        prop->recvState(msg);
        (void)prop->numItems();
    }
    {
        auto camera = std::make_shared<CCameraPtp>();
        CNetMsg msg(bytes);
        camera->recvState(msg);
        (void)camera->name();
    }
    return 0;
}
