#pragma once
// The live view of a PTP camera: switches the camera's live view on and off, fetches one
// frame at a time, cuts each into picture and frame information and hands it to the
// camera's session; drives the live-view zoom and the position of the zoomed area. On a
// client instance the same class mirrors the server's live view.

#include "callback/callback.h"
#include "ccameralv.h"
#include "ptp/ccameraptp.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>

class CPtp;
class CSession;

class CCameraLVPtp : public CCallableObject<CCameraLV>, public ICameraPtpLiveView
{
public:
    static constexpr uint32_t kObjectType = 29;
    // Object messages; the table of directions is in processNetMsg.
    enum NetMsg : uint32_t
    {
        MsgAvailable = 9,
        MsgRemoteStarted = 11,
        MsgStart = 12,
        MsgStop = 13,
        MsgRequestComplete = 14,
        MsgSetZoom = 15,
        MsgZoom = 16,
        MsgMoveTarget = 17,
        MsgSetPosition = 18,
        MsgPositionMove = 19,
        MsgPosition = 20,
    };
    // Tick time a start or stop may take until the camera reports the wanted state; past
    // it the switch ends with ZQ_ERR_TIMEOUT.
    static constexpr float kSwitchTimeLimitMs = 30000.0f;
    // Command queues that may be pending on the device while a frame is requested.
    static constexpr int kMaxQueuesForFrame = 2;

    explicit CCameraLVPtp(const std::shared_ptr<CCameraPtp>& camera);
    ~CCameraLVPtp() override;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;

    bool isAvailable() override;
    bool startLiveView() override;
    bool stopLiveView() override;
    bool isStarted() const override;
    bool downloadImage() override;
    bool setZoom(int32_t ord) override;
    int32_t zoom() override;
    int32_t numZoomModes() const override;
    CString zoomModeByOrd(int32_t ord) override;
    void setPosition(const CPointf& offset) override;
    void setPosition(const CPoint& point, const CSize& view) override;
    CPoint position() override;
    CSize displayAreaSize() override;
    CSize wholeSize() override;
    CSize frameSize() override;
    void positionMove(const CPoint& offset) override;
    void onUpdate(float ms) override;
    void propertyChanged(const std::shared_ptr<CCameraPropBase>& prop) override;

    virtual void makeLvinfo(CCameraLV::LiveViewInfo& info);
    virtual void setFocusDrive();
    void focusDriveStarted() override;
    void propertyUnpacked(uint16_t code) override;
    void sessionStarted() override;
    bool focusDriving() override;
    virtual void liveViewImageReceived(const CByteArray& data);

    std::shared_ptr<CPtp> getPtp();
    std::shared_ptr<CPtp> getPtp() const;
    std::shared_ptr<CCameraPtp> camera() const { return m_camera.lock(); }
    void liveViewSwitched(int result);
    void operationComplete(int result);
    void sendFakeRequest(int result);
    void setZoomPosition(int x, int y);

    // A frame request is outstanding.
    bool isDownloading() const { return m_downloading; }
    bool isSwitching() const { return m_switching; }

protected:
    static constexpr const char* kFile = "src/ptp/ccameralvptp";

    // Refreshes the session's live-view flag from isStarted().
    void updateSessionState(const char* function);
    std::shared_ptr<CSession> session(const char* function) const;
    // Sends a message without payload, or with one 32-bit value, to the server or the mirrors.
    void sendToPeer(uint32_t msgId);
    void sendToPeer(uint32_t msgId, int32_t value);
    void sendByteToClients(uint32_t msgId, bool value);
    void sendPositionToClients(const CPoint& p);
    void sendZoomToClients(int32_t zoom);
    // Starts (true) or stops the camera's live view; the shared part of both commands.
    bool switchLiveView(bool on);

    std::weak_ptr<CCameraPtp> m_camera;
    CPoint m_position;
    CPoint m_target;
    CSize m_displayAreaSize;
    CSize m_wholeSize;
    CSize m_frameSize;
    int32_t m_zoom = 0;
    int32_t m_zoomFactor = 0;
    bool m_focusDrive = false;
    bool m_focusDriveDuringDownload = false;
    bool m_switching = false;
    bool m_switchingOn = false;
    int32_t m_switchResult = 0;
    float m_switchElapsedMs = 0;
    bool m_downloading = false;
    bool m_available = false;
    bool m_remoteStarted = false;
    mutable CMutex m_mutex;
};
