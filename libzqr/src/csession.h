#pragma once
// The per-device session: opens and closes the camera's session, requests live-view frames and mirrors its state.

#include "callback/callback.h"
#include "ccameralv.h"
#include "server/cnetobject.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <memory>

class CCamera;
class CDeviceListInfo;
class CLiveViewUnpacker;

class CSession : public CNetObject
{
public:
    enum enStates : uint32_t
    {
        stLiveView = 0,
        stShooting = 1,
    };

    enum SessionMsg : uint32_t
    {
        msgCameraChanged = 8,
        msgStartSession = 9,
        msgStopSession = 10,
        msgSessionStarted = 11,
        msgSessionClosed = 12,
        msgStateChanged = 13,
        msgLiveViewFrame = 14,
    };

    CSession();
    ~CSession() override;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;

    int startSession(const CCallback<>& callback);
    // As above; `failed` runs with ZQ_ERR_TIMEOUT when the camera's session does not open
    // in time (the camera's opening is then stopped, so no session stays half open), or
    // with the camera's error when the camera reports that it could not open it. Either
    // way the user is told that the connection could not be set up.
    int startSession(const CCallback<>& callback, const CCallback<int>& failed);
    int stopSession();
    bool isStartedSession();
    // From stopSession until the session is reported closed.
    bool isStoppingSession() const { return m_stoppingSession.load(); }

    void setCamera(const std::shared_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera() const;
    void setDeviceListInfo(const std::shared_ptr<CDeviceListInfo>& info);
    std::shared_ptr<CDeviceListInfo> deviceListInfo() const;
    std::shared_ptr<CLiveViewUnpacker> lvUnpacker() const;

    void setPathToStack(const CString& path);
    CString pathToStack() const;

    int setState(enStates state, bool on);
    bool state(enStates state) const;

    void sessionStarted(std::shared_ptr<CCamera> camera);
    void onDownloadedLiveView(const CCameraLV::LiveViewInfo& info);
    void onUpdate(float ms);
    void deinit();

    CSignal<>& signal_cameraChanged() { return m_signalCameraChanged; }
    CSignal<>& signalSessionStarted() { return m_signalSessionStarted; }
    CSignal<>& signalStopSessionStarted() { return m_signalStopSessionStarted; }
    CSignal<>& signalSessionClosed() { return m_signalSessionClosed; }
    // The session did not open, or did not close, in time (ZQ_ERR_TIMEOUT).
    CSignal<int>& signalSessionFailed() { return m_signalSessionFailed; }
    CSignal<enStates, bool>& signalStateChanged() { return m_signalStateChanged; }
    CSignal<const CCameraLV::LiveViewInfo&>& signalDownloadedLV() { return m_signalDownloadedLV; }

private:
    bool isMirror() const;
    bool hasVirtualCamera() const;
    void downloadLiveView();
    void sendToClients(uint32_t msgId);
    void openingFailed(const std::shared_ptr<CCamera>& cam, int error);

    std::weak_ptr<CDeviceListInfo> m_info;
    std::weak_ptr<CCamera> m_camera;
    mutable CMutex m_linkMutex; // guards the two links and the path
    CString m_pathToStack;
    std::atomic<bool> m_startingSession{false};
    std::atomic<bool> m_stoppingSession{false};
    std::atomic<bool> m_cameraStopRequested{false};
    std::atomic<bool> m_liveViewStopAsked{false}; // while closing: live view was asked to stop
    // The closing timed out and the session was closed without the camera: it no longer
    // counts as started, though the camera that never answered may still think it open.
    std::atomic<bool> m_closedWithoutCamera{false};
    bool m_states[2] = {false, false};
    std::atomic<bool> m_remoteSessionStarted{false};
    std::atomic<float> m_startingMs{0}; // tick time since the opening was asked for
    std::atomic<float> m_stoppingMs{0}; // tick time since the closing began
    mutable CMutex m_mutex;
    std::shared_ptr<CLiveViewUnpacker> m_lvUnpacker;

    CSignal<> m_signalCameraChanged;
    CSignal<> m_signalSessionStarted;
    CSignal<> m_signalStopSessionStarted;
    CSignal<> m_signalSessionClosed;
    CSignal<int> m_signalSessionFailed;
    CSignal<enStates, bool> m_signalStateChanged;
    CSignal<const CCameraLV::LiveViewInfo&> m_signalDownloadedLV;

    CCallback<> m_startCallback;
    CCallback<int> m_startFailedCallback;
    CSlot m_cameraSessionSlot;
    CSlot m_cameraFailedSlot;
};
