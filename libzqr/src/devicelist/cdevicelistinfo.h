#pragma once
// One node of the device list: a camera with the objects that serve it (session, program
// runner and creator, shot object, exposure-bracketing data, focus-stack plan).

#include "callback/callback.h"

#include <memory>

class CCamera;
class CEbData;
class CProgramCreator;
class CProgramRunner;
class CSession;
class CShoot;
class CStackInfo;

class CDeviceListInfo : public enable_shared_from_this_nothrow<CDeviceListInfo>
{
public:
    // Creates the program runner and the program creator.
    CDeviceListInfo();
    ~CDeviceListInfo();

    // Creates the session, the bracketing data, the stack plan and the shot object; the node must be owned
    // by a shared pointer.
    void init();

    std::shared_ptr<CCamera> camera() const;
    // Passes the camera on to the session, the creator and the runner, and links the camera
    // back to this node.
    void setCamera(const std::shared_ptr<CCamera>& camera);

    std::shared_ptr<CSession> session() const { return m_session; }
    std::shared_ptr<CProgramRunner> runner() const { return m_runner; }
    std::shared_ptr<CProgramCreator> creator() const { return m_creator; }
    std::shared_ptr<CShoot> shoot() const { return m_shoot; }
    std::shared_ptr<CEbData> ebData() const { return m_ebData; }
    std::shared_ptr<CStackInfo> stackInfo() const { return m_stackInfo; }

    // The core tick: the session first, then the program runner.
    void onUpdate(float ms);

private:
    std::weak_ptr<CCamera> m_camera;
    std::shared_ptr<CSession> m_session;
    std::shared_ptr<CProgramRunner> m_runner;
    std::shared_ptr<CProgramCreator> m_creator;
    std::shared_ptr<CShoot> m_shoot;
    std::shared_ptr<CEbData> m_ebData;
    std::shared_ptr<CStackInfo> m_stackInfo;
};
