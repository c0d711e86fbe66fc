#pragma once
// The kinds of camera setting and the abstract property that a camera registers per kind.

#include "callback/callback.h"
#include "server/cnetobject.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>

enum enPropType : uint32_t
{
    ptExposureMode = 0,
    ptIso = 1,
    ptShutterSpeed = 2,
    ptAperture = 3,
    ptImageQuality = 4,
    ptImageSize = 5,
    ptRawImageSize = 6,
    ptImageCompression = 7,
    ptExposureCompensation = 8,
    ptBattery = 9,
    ptFocalLength = 10,
    ptFocusMode = 11,
    ptShootingMode = 12,
    ptBurstLength = 13,
    ptMaxBurstLength = 14,
    ptLvZoom = 15,
    ptDof = 16,
    ptWb = 17,
    ptWbColorTemp = 18,
    ptFlashMode = 19,
    ptFlashCompensation = 20,
    ptExposureMeter = 21,
    ptLvExposureSimulation = 22,
    ptMlu = 23,
    ptRamBufferCapacity = 24,
    ptFlashCardCapacity = 25,
    ptBurstShotsCountLimit = 26,
    ptAutoIso = 27,
    ptLongExposureNr = 28,
    ptHighIsoNr = 29,
    ptNumProperties = 30,
};

class CCameraProperties;

class CCameraPropBase : public CCallableObject<CNetObject>
{
public:
    CCameraPropBase();
    ~CCameraPropBase() override;

    virtual enPropType type() const = 0;
    virtual int readProp() = 0;
    virtual int requestUpdate() = 0;
    virtual bool canWrite() const = 0;
    virtual int32_t numItems() const = 0;
    virtual CString itemName(int32_t ord) const = 0;
    virtual uint32_t itemId(int32_t ord) const = 0;
    virtual int32_t currentItem() const = 0;
    virtual int setValue(uint32_t id) = 0;
    virtual CString propertyName() const;
    virtual CString currentItemName() const;
    virtual uint32_t currentItemId() const;
    // Called once the container has registered the property (never for mirrors).
    virtual void inited();
    // Tells the owning container that the value changed.
    virtual void propChanged();

    void setOwner(const std::weak_ptr<CCameraProperties>& owner);
    std::shared_ptr<CCameraProperties> owner() const;

protected:
    // Guards the state of the concrete property classes.
    mutable CMutex m_mutex;

private:
    std::weak_ptr<CCameraProperties> m_owner;
    mutable CMutex m_ownerMutex;
};
