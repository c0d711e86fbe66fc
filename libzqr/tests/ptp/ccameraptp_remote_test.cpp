// Shot requests between a camera and its mirrors: what each side drops. The whole exchange
// over a connection is in the device-list replication tests.
#include "ptp/ccameraptp.h"

#include "core/zqerrors.h"
#include "io/cnetmsg.h"
#include "server/cclient.h"

#include <gtest/gtest.h>

namespace {

// Counts the shots the camera's node is asked for, and puts the hooks back at the end.
struct RemoteShotFixture
{
    RemoteShotFixture()
        : saved(CCameraPtp::deviceListHooks())
    {
        CCameraPtp::DeviceListHooks hooks = saved;
        hooks.takeShot = [this](const std::shared_ptr<CDeviceListInfo>&) {
            ++shots;
            return true;
        };
        CCameraPtp::setDeviceListHooks(hooks);
        slot = camera->signal_remoteShotFinished().connect([this](int) { ++answers; });
    }
    ~RemoteShotFixture() { CCameraPtp::setDeviceListHooks(saved); }

    CCameraPtp::DeviceListHooks saved;
    std::shared_ptr<CCameraPtp> camera = std::make_shared<CCameraPtp>();
    int shots = 0;
    int answers = 0;
    CSlot slot;
};

} // namespace

TEST(CameraRemoteShot, EachSideDropsWhatItsRoleDoesNotTake)
{
    const struct
    {
        const char* name;
        bool mirror;
        uint32_t msg;
        bool withResult;
    } cases[] = {
        { "request at a mirror", true, CCameraPtp::MsgShootRequest, false },
        { "request from a connection that did not log in", false, CCameraPtp::MsgShootRequest, false },
        { "answer at the publishing camera", false, CCameraPtp::MsgShotFinished, true },
        { "answer from a connection that did not log in", true, CCameraPtp::MsgShotFinished, true },
        { "short answer", true, CCameraPtp::MsgShotFinished, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteShotFixture f;
        f.camera->setVirtualObject(c.mirror);
        CNetMsg msg;
        if (c.withResult)
            msg.writeUInt32(0);
        CClient from(nullptr);
        f.camera->processNetMsg(c.msg, msg, from);
        f.camera->onUpdate(50.f);
        EXPECT_EQ(f.shots, 0);
        EXPECT_EQ(f.answers, 0);
    }
}

TEST(CameraRemoteShot, MirrorOutsideATreeCannotAsk)
{
    RemoteShotFixture f;
    f.camera->setVirtualObject(true);
    EXPECT_EQ(f.camera->shoot(false), ZQ_ERR_NOT_CONNECTED);
}
