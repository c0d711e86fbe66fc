#include "devicelist/cdevicelistinfo.h"

#include "ccamera.h"
#include "cebdata.h"
#include "csession.h"
#include "cshoot.h"
#include "cstackinfo.h"
#include "program/cprogramcreator.h"
#include "program/cprogramrunner.h"

CDeviceListInfo::CDeviceListInfo()
    : m_runner(std::make_shared<CProgramRunner>())
    , m_creator(std::make_shared<CProgramCreator>())
{
}

CDeviceListInfo::~CDeviceListInfo() = default;

void CDeviceListInfo::init()
{
    std::shared_ptr<CDeviceListInfo> self = shared_from_this_nothrow();
    if (!m_session) {
        m_session = std::make_shared<CSession>();
        m_session->setDeviceListInfo(self);
    }
    if (!m_ebData) {
        m_ebData = std::make_shared<CEbData>();
        m_ebData->setDeviceListInfo(self);
    }
    if (!m_stackInfo) {
        m_stackInfo = std::make_shared<CStackInfo>(self);
    }
    if (!m_shoot) {
        m_shoot = std::make_shared<CShoot>(self);
    }
}

std::shared_ptr<CCamera> CDeviceListInfo::camera() const
{
    return m_camera.lock();
}

void CDeviceListInfo::setCamera(const std::shared_ptr<CCamera>& camera)
{
    m_camera = camera;
    if (camera) {
        camera->setDeviceListInfo(shared_from_this_nothrow());
    }
    if (m_session) {
        m_session->setCamera(camera);
    }
    m_creator->setCamera(camera);
    m_runner->setCamera(camera);
}

void CDeviceListInfo::onUpdate(float ms)
{
    if (m_session) {
        m_session->onUpdate(ms);
    }
    m_runner->onUpdate(ms);
}
