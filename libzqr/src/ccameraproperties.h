#pragma once
// A camera's property container: one property object per kind, replicated to mirrors.

#include "ccamerapropbase.h"

#include <functional>
#include <map>
#include <memory>

class CCamera;

class CCameraProperties : public CNetObject
{
public:
    // Builds the mirror of a replicated property class; receives the container's camera,
    // which may be empty.
    using MirrorFactory = std::function<std::shared_ptr<CCameraPropBase>(const std::shared_ptr<CCamera>&)>;

    CCameraProperties();
    ~CCameraProperties() override;

    static CString propertyName(enPropType type);

    // The property classes that have mirrors (object types 12 to 26) register how their
    // mirror is built; other object types are refused and never get a mirror.
    static bool registerMirrorFactory(uint32_t objectType, const MirrorFactory& factory);
    static void unregisterMirrorFactory(uint32_t objectType);

    uint32_t objectType() const override;
    void sendState(CNetMsg& msg) override;
    void recvState(CNetMsg& msg) override;
    void processNetMsg(uint32_t msgId, CNetMsg& msg, CClient& from) override;
    void addedInNetObjTree() override;
    void recvNetObjectInfo(const tagNetObjectInfo& info) override;
    std::shared_ptr<CNetObject> createNetObject(uint32_t type) const override;
    void addedNewNetObject(const std::shared_ptr<CNetObject>& obj) override;
    void removedNetObject(const std::shared_ptr<CNetObject>& obj) override;

    virtual bool addProperty(const std::shared_ptr<CCameraPropBase>& prop);
    virtual void removeAllProperties();
    virtual std::shared_ptr<CCameraPropBase> propertyByType(enPropType type) const;
    virtual void onPropChanged(const std::shared_ptr<CCameraPropBase>& prop);
    virtual void onUpdate();

    bool propertyExists(enPropType type) const;
    // The registered kinds, ascending.
    std::vector<enPropType> propertyTypes() const;

    void setCamera(const std::weak_ptr<CCamera>& camera);
    std::shared_ptr<CCamera> camera() const;

    void lock() const;
    void unlock() const;
    CMutex& mutex() const { return m_mutex; }

    CSignal<enPropType>& signalPropertyChanged() { return m_signalPropertyChanged; }

private:
    std::weak_ptr<CCamera> m_camera;
    std::map<enPropType, std::shared_ptr<CCameraPropBase>> m_props;
    mutable CMutex m_mutex;
    CSignal<enPropType> m_signalPropertyChanged;
    mutable CMutex m_cameraMutex;
};
