// Shots asked for by a mirror of the camera in another instance: the request travels to the
// publishing camera, whose node takes the shot with its own program, so the images are
// downloaded and stored where the camera is; the mirror that asked gets the result.
#include "ptp/ccameraptp.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "io/cnetmsg.h"

#include <mutex>

namespace {
// One shot request of the mirrors waits at a time; a repeated one is dropped.
constexpr unsigned int kShotRequestKey = 1;
} // namespace

int CCameraPtp::requestRemoteShot()
{
    CNetMsg msg = createNetMsg(MsgShootRequest);
    if (msg.getSize() == 0) {
        // The mirror has left its tree: there is no camera to ask.
        return ZQ_ERR_NOT_CONNECTED;
    }
    sendMsg(msg, CClient(nullptr));
    return ZQ_OK;
}

void CCameraPtp::shootRequestReceived(CNetMsg&, const CClient& from)
{
    // Only a mirror asks, only over a connection whose password was accepted, and only the
    // one that was granted this camera through its node.
    if (isVirtualObject()) {
        from.refuseMessage(CString("shot request to a mirror camera refused"));
        return;
    }
    if (!from.isAuthorised()) {
        Logger() << QR_LOG_FUNCTION << "shot request from a connection that is not authorised dropped";
        return;
    }
    if (!isClientConneted(from)) {
        Logger() << QR_LOG_FUNCTION << "shot request from a connection that was not granted the camera dropped";
        return;
    }
    // Taken on the core tick, where the node's programs run.
    m_remoteRequests.invokeQueued([this, from] { startRemoteShot(from); }, kShotRequestKey);
}

void CCameraPtp::startRemoteShot(const CClient& from)
{
    if (!isClientConneted(from)) {
        Logger() << QR_LOG_FUNCTION << "the connection gave the camera back before its shot";
        return;
    }
    bool busy = false;
    {
        std::lock_guard<CMutex> lock(m_remoteShotMutex);
        busy = !m_remoteShotClient.isEmpty();
        if (!busy) {
            m_remoteShotClient = from;
            m_remoteShotTerminated = false;
        }
    }
    if (busy) {
        answerRemoteShot(from, ZQ_ERR_BUSY);
        return;
    }
    const DeviceListHooks hooks = deviceListHooks();
    const std::shared_ptr<CDeviceListInfo> node = deviceListNode();
    if (node && hooks.takeShot && hooks.takeShot(node)) {
        return;
    }
    Logger() << QR_LOG_FUNCTION << "the camera's node cannot take the shot now";
    {
        std::lock_guard<CMutex> lock(m_remoteShotMutex);
        m_remoteShotClient = CClient(nullptr);
    }
    answerRemoteShot(from, ZQ_ERR_STATE);
}

void CCameraPtp::answerRemoteShot(const CClient& to, int result)
{
    CNetMsg msg = createNetMsg(MsgShotFinished);
    if (msg.getSize() == 0) {
        return;
    }
    msg.writeUInt32(uint32_t(result));
    sendMsg(msg, to);
}
