#pragma once
// The abstract live view of a camera: start, stop, frames, zoom and the magnified area.

#include "core/cbytearray.h"
#include "math/point.h"
#include "math/size.h"
#include "server/cnetobject.h"
#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CCameraPropBase;

class CCameraLV : public CNetObject
{
public:
    enum Rotation : uint32_t
    {
        rtNone = 0,
        rtUnknown = 1,
        rt90 = 2,
        rt270 = 3,
        rt180 = 4,
    };

    // One downloaded frame; the camera's own frame header is already removed.
    struct LiveViewInfo
    {
        CByteArray image;
        Rotation rotation = rtNone;
        bool focusDriving = false;
        // 0: a compressed picture; 1: a raw 4:2:2 frame with its own small header.
        uint32_t frameFormat = 0;
    };

    // The display angle of a rotation in degrees; values outside 2..4 show unturned.
    static int displayAngle(uint32_t rotation);

    CCameraLV();
    ~CCameraLV() override;

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;

    virtual bool isAvailable();
    virtual bool startLiveView();
    virtual bool stopLiveView();
    virtual bool isStarted() const;
    virtual bool downloadImage();
    virtual bool setZoom(int32_t mode);
    virtual int32_t zoom();
    virtual int32_t numZoomModes() const;
    virtual CString zoomModeByOrd(int32_t ord);
    virtual void beginDrag();
    virtual void endDrag();
    virtual void setPosition(const CPointf& position);
    virtual void setPosition(const CPoint& point, const CSize& area);
    virtual CPoint position();
    virtual CSize displayAreaSize();
    virtual CSize wholeSize();
    virtual CSize frameSize();
    virtual void positionMove(const CPoint& offset);
    virtual void onUpdate(float ms);
    virtual void propertyChanged(const std::shared_ptr<CCameraPropBase>& prop);

    bool isDragging() const { return m_dragging; }
    CSignal<>& signal_zoomChanged() { return m_zoomChanged; }

private:
    bool m_dragging = false;
    CSignal<> m_zoomChanged;
};
