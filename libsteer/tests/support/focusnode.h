#pragma once
// Test helpers of the focusing controllers: the root set over a real camera core, with a
// device node around a scripted camera whose focus device (its lens or a rail) reports every
// drive, and whose aperture and focal length are properties the test sets by their text.

#include "cburststackinghelper.h"
#include "controllers/remote/ccontrollersremote.h"
#include "devicelist/cdevicelistinfo.h"

#include "support/cntcorefixture.h"
#include "support/scriptedcamera.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qrtest {

// A PTP camera as the focusing controllers see it; Canon, Nikon or neither.
class FocusCamera : public ScriptedCamera
{
public:
    CameraType cameraType() const override { return ctPtp; }
};

class FocusNode
{
public:
    // Focus device types: the camera's lens, and the three rails.
    static constexpr int kLens = 0;
    static constexpr int kStackShot = 1;
    static constexpr int kTrinamic = 2;
    static constexpr int kWeMacro = 5;

    // With `burstHelper`, the program's burst-stacking helper follows the node.
    explicit FocusNode(bool burstHelper = false);
    ~FocusNode();

    // The device becomes the set's current one and its session starts.
    void startSession();
    void closeSession();
    // A focus device of `type` joins the camera and becomes its default one.
    std::shared_ptr<ScriptedFocusDevice> useFocusDevice(int type);
    // The camera's value text of `type` becomes `text`; the camera reports the change.
    void setCameraValue(enPropType type, const std::string& text);
    // Live view of the scripted camera, exists and started or not.
    void setLiveView(bool started);
    // One GUI tick of the set: every controller's queue is delivered.
    void drain();
    // Ticks the node's runner until it is idle (false on a hang).
    bool runPrograms();

    CoreRuntime runtime;
    std::shared_ptr<CControllersRemote> root;
    std::shared_ptr<CDeviceListInfo> node;
    std::shared_ptr<FocusCamera> camera;
    std::shared_ptr<CBurstStackingHelper> helper;

private:
    // A camera value whose text the test changes.
    class ValueText : public TestProperty
    {
    public:
        ValueText(enPropType type) : TestProperty(type, {""}, {1}, 0) {}
        CString itemName(int32_t) const override
        {
            std::lock_guard<CMutex> guard(m_textMutex);
            return CString(text.c_str());
        }
        std::string text;
        mutable CMutex m_textMutex;
    };
    std::map<enPropType, std::shared_ptr<ValueText>> m_values;
};

} // namespace qrtest
