#include "ccameralv.h"

#include "core/logger.h"

namespace {
const char* const kLvFile = "src/ccameralv";

void notImplemented(const char* function, int line)
{
    triggerAssertion_u("Not implemented", function, kLvFile, line);
}
} // namespace

int CCameraLV::displayAngle(uint32_t rotation)
{
    switch (rotation) {
    case rt90:
        return 90;
    case rt270:
        return 270;
    case rt180:
        return 180;
    default:
        return 0;
    }
}

CCameraLV::CCameraLV() = default;
CCameraLV::~CCameraLV() = default;

uint32_t CCameraLV::objectType() const
{
    return 28;
}

void CCameraLV::sendState(CNetMsg& msg)
{
    CNetObject::sendState(msg);
}

void CCameraLV::recvState(CNetMsg& msg)
{
    CNetObject::recvState(msg);
}

void CCameraLV::processNetMsg(uint32_t, CNetMsg&, CClient&)
{
    triggerAssertion("false", "virtual void CCameraLV::processNetMsg(unsigned int, CNetMsg &, CClient &)", kLvFile,
                     __LINE__);
}

bool CCameraLV::isAvailable()
{
    notImplemented("virtual bool CCameraLV::isAvailable()", __LINE__);
    return false;
}

bool CCameraLV::startLiveView()
{
    notImplemented("virtual bool CCameraLV::startLiveView()", __LINE__);
    return false;
}

bool CCameraLV::stopLiveView()
{
    notImplemented("virtual bool CCameraLV::stopLiveView()", __LINE__);
    return false;
}

bool CCameraLV::isStarted() const
{
    notImplemented("virtual bool CCameraLV::isStarted() const", __LINE__);
    return false;
}

bool CCameraLV::downloadImage()
{
    notImplemented("virtual bool CCameraLV::downloadImage()", __LINE__);
    return false;
}

bool CCameraLV::setZoom(int32_t)
{
    notImplemented("virtual bool CCameraLV::setZoom(int32_t)", __LINE__);
    return false;
}

int32_t CCameraLV::zoom()
{
    notImplemented("virtual int32_t CCameraLV::zoom()", __LINE__);
    return 0;
}

int32_t CCameraLV::numZoomModes() const
{
    notImplemented("virtual int32_t CCameraLV::numZoomModes() const", __LINE__);
    return 0;
}

CString CCameraLV::zoomModeByOrd(int32_t)
{
    notImplemented("virtual CString CCameraLV::zoomModeByOrd(int32_t)", __LINE__);
    return CString();
}

void CCameraLV::beginDrag()
{
    m_dragging = true;
}

void CCameraLV::endDrag()
{
    m_dragging = false;
}

void CCameraLV::setPosition(const CPointf&)
{
    notImplemented("virtual void CCameraLV::setPosition(const CPointf &)", __LINE__);
}

void CCameraLV::setPosition(const CPoint&, const CSize&)
{
    notImplemented("virtual void CCameraLV::setPosition(const CPoint &, const CSize &)", __LINE__);
}

CPoint CCameraLV::position()
{
    notImplemented("virtual CPoint CCameraLV::position()", __LINE__);
    return CPoint();
}

CSize CCameraLV::displayAreaSize()
{
    notImplemented("virtual CSize CCameraLV::displayAreaSize()", __LINE__);
    return CSize();
}

CSize CCameraLV::wholeSize()
{
    notImplemented("virtual CSize CCameraLV::wholeSize()", __LINE__);
    return CSize();
}

CSize CCameraLV::frameSize()
{
    notImplemented("virtual CSize CCameraLV::frameSize()", __LINE__);
    return CSize();
}

void CCameraLV::positionMove(const CPoint&)
{
    notImplemented("virtual void CCameraLV::positionMove(const CPoint &)", __LINE__);
}

void CCameraLV::onUpdate(float)
{
    notImplemented("virtual void CCameraLV::onUpdate(float)", __LINE__);
}

void CCameraLV::propertyChanged(const std::shared_ptr<CCameraPropBase>&)
{
}
