#include "ccameralv.h"

#include "core/logger.h"
#include "core/assertfunction.h"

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
    triggerAssertion("false", QR_ASSERT_FUNCTION, kLvFile,
                     __LINE__);
}

bool CCameraLV::isAvailable()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

bool CCameraLV::startLiveView()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

bool CCameraLV::stopLiveView()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

bool CCameraLV::isStarted() const
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

bool CCameraLV::downloadImage()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

bool CCameraLV::setZoom(int32_t)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return false;
}

int32_t CCameraLV::zoom()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return 0;
}

int32_t CCameraLV::numZoomModes() const
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return 0;
}

CString CCameraLV::zoomModeByOrd(int32_t)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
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
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
}

void CCameraLV::setPosition(const CPoint&, const CSize&)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
}

CPoint CCameraLV::position()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return CPoint();
}

CSize CCameraLV::displayAreaSize()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return CSize();
}

CSize CCameraLV::wholeSize()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return CSize();
}

CSize CCameraLV::frameSize()
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
    return CSize();
}

void CCameraLV::positionMove(const CPoint&)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
}

void CCameraLV::onUpdate(float)
{
    notImplemented(QR_ASSERT_FUNCTION, __LINE__);
}

void CCameraLV::propertyChanged(const std::shared_ptr<CCameraPropBase>&)
{
}
