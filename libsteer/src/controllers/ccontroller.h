#pragma once
// The two halves of every controller: the facade (CController) that views and scripts hold,
// and the private part (CControllerPrivate) that follows the camera core, the owning set and
// the current device's session, program runner and camera properties, keeps the control
// states and queues every notification to the views on its execution queue.

#include "callback/callback.h"
#include "callback/cexecutionqueue.h"
#include "ccamerapropbase.h"
#include "core/zqvariant.h"
#include "csession.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CCamera;
class CCameraProgram;
class CControllerPrivate;
class CControllersBase;
class CDeviceListInfo;
class CEbData;
class CProgramCreator;
class CProgramRunner;
class CScriptEngine;
class CShoot;
class CStackInfo;

class CController : public enable_shared_from_this_nothrow<CController>
{
public:
    // One entry of a control's combo box: the id the controller understands and the text
    // shown, already translated.
    struct ComboboxItem
    {
        ComboboxItem() = default;
        ComboboxItem(int32_t itemId, const CString& itemText) : id(itemId), text(itemText) {}
        bool operator==(const ComboboxItem& other) const { return id == other.id && text == other.text; }

        int32_t id = 0;
        CString text;
    };

    // The state of one control as views apply it: enabled to the widget's enabled state,
    // pushed to its checked state, visible to its visibility, value and currentItemId to
    // what it shows.
    struct ControlState
    {
        std::vector<ComboboxItem> comboboxItems;
        int32_t currentItemId = -1;
        ZQVariant value;
        bool pushed = false;
        bool enabled = false;
        bool visible = false;
    };

    explicit CController(const std::shared_ptr<CControllerPrivate>& d);
    virtual ~CController() = 0;

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    void setControllers(const std::weak_ptr<CControllersBase>& controllers);
    std::shared_ptr<CControllersBase> controllers() const;

    // The entry of `id`, created with its defaults when absent. The reference stays valid
    // while the controller lives; read it on the GUI thread.
    const ControlState& controlState(int id) const;
    const std::vector<ComboboxItem>& comboboxItems(int id) const;
    CSignal<>& signalControlStateChanged();

    // The private part; empty for the controller sets, which have none.
    const std::shared_ptr<CControllerPrivate>& privatePart() const { return d; }

protected:
    // The private part as the derived facade's own class, or null.
    template <class T>
    T* privateAs() const
    {
        return dynamic_cast<T*>(d.get());
    }

private:
    const std::shared_ptr<CControllerPrivate> d;
};

class CControllerPrivate : public CCallableObject<enable_shared_from_this_nothrow<CControllerPrivate>>
{
public:
    CControllerPrivate();
    ~CControllerPrivate() override;
    CControllerPrivate(const CControllerPrivate&) = delete;
    CControllerPrivate& operator=(const CControllerPrivate&) = delete;

    // Hooks a concrete controller overrides. onUpdate drains the execution queue and
    // currentDeviceListInfoChanged subscribes to the new device: an override calls the base.
    virtual void init() {}
    virtual void deinit() {}
    virtual void onUpdate(float ms);
    virtual void onUpdateCore(float) {}
    virtual void onPreferencesChanged() {}
    virtual void camSkeletonInited(int) {}
    virtual void currentDeviceListInfoChanged();
    virtual void sessionStarted() {}
    virtual void sessionClosing() {}
    virtual void stateChanged(CSession::enStates, bool) {}
    virtual void programStarted() {}
    virtual void programFinished() {}
    virtual void programExecutionCompleted(std::shared_ptr<CCameraProgram>) {}
    virtual void programTerminated() {}
    virtual void cameraPropertyChanged(enPropType) {}

    void setControllers(const std::weak_ptr<CControllersBase>& controllers);
    std::shared_ptr<CControllersBase> controllers() const;
    std::shared_ptr<CDeviceListInfo> deviceListInfo() const;

    const CController::ControlState& controlState(int id) const;
    CSignal<>& signalControlStateChanged() { return m_signalControlStateChanged; }
    CExecutionQueue& executionQueue() { return m_executionQueue; }
    // Guards m_controlState; taken before the queue's own lock, never after it.
    CMutex& controlStateMutex() const { return m_controlStateMutex; }

    // The current device's core objects; each empty without a set or a current device.
    std::shared_ptr<CCamera> getCamera() const;
    std::shared_ptr<CSession> getSession() const;
    std::shared_ptr<CProgramCreator> getCreator() const;
    std::shared_ptr<CProgramRunner> getRunner() const;
    std::shared_ptr<CEbData> getEbData() const;
    std::shared_ptr<CStackInfo> getStackInfo() const;
    std::shared_ptr<CShoot> getShoot() const;

    void sessionClosingInternal();

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

protected:
    // Fills a combo box the way every view expects it: clear, one add per item, then the
    // current item, all queued in that order, with comboboxItems and currentItemId updated.
    template <class ControlType>
    void refillCombobox(ControlType control, const std::vector<CController::ComboboxItem>& items, int32_t current,
                        CSignal<ControlType>& clear, CSignal<ControlType, CString, int>& add,
                        CSignal<ControlType, int>& setCurrent)
    {
        std::lock_guard<CMutex> lock(m_controlStateMutex);
        CController::ControlState& state = m_controlState[int(control)];
        state.comboboxItems.clear();
        m_executionQueue.invokeQueued(clear, control);
        for (const CController::ComboboxItem& item : items) {
            state.comboboxItems.push_back(item);
            m_executionQueue.invokeQueued(add, control, item.text, int(item.id));
        }
        state.currentItemId = current;
        m_executionQueue.invokeQueued(setCurrent, control, int(current));
    }

    CSignal<> m_signalControlStateChanged;
    CExecutionQueue m_executionQueue;
    // Keyed by the concrete controller's own control ids.
    mutable std::map<int, CController::ControlState> m_controlState;
    mutable CMutex m_controlStateMutex;

private:
    void disconnectDeviceSlots();

    std::weak_ptr<CControllersBase> m_controllers;
    // Connections to the camera core and to the set.
    CSlotHolder m_slots;
    // Connections to the current device's session and program runner, dropped at every
    // device announcement so that announcing the same device again does not subscribe twice.
    CSlotHolder m_deviceSlots;
    CSlot m_slotCameraProperty;
};
