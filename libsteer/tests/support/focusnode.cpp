#include "support/focusnode.h"

#include "ccameraproperties.h"
#include "ccamskeleton.h"
#include "program/cprogramrunner.h"
#include "utilities/cimagesaver.h"

#include "support/tickuntil.h"

namespace qrtest {

FocusNode::FocusNode(bool burstHelper) : runtime(burstHelper)
{
    root = runtime.createRootSet();
    root->imageSaver()->setSavingEnabled(false);
    node = std::make_shared<CDeviceListInfo>();
    node->init();
    camera = std::make_shared<FocusCamera>();
    camera->init();
    camera->lv = std::make_shared<ScriptedLiveView>(camera.get());
    node->setCamera(camera);
    node->shoot()->sessionStarted();
    helper = std::dynamic_pointer_cast<CBurstStackingHelper>(getBurstStackingHelper());
    if (helper)
        helper->setCurrentDevice(node);
}

FocusNode::~FocusNode()
{
    if (helper)
        helper->setCurrentDevice(nullptr);
    if (root)
        root->setDeviceListInfo(nullptr);
    node.reset();
}

void FocusNode::startSession()
{
    root->setDeviceListInfo(node);
    node->session()->sessionStarted(camera);
    drain();
}

void FocusNode::closeSession()
{
    // What the session announces when the camera goes, without a camera to stop.
    node->session()->signalStopSessionStarted().invoke();
    drain();
}

std::shared_ptr<ScriptedFocusDevice> FocusNode::useFocusDevice(int type)
{
    auto device = std::make_shared<ScriptedFocusDevice>(type);
    device->setRole(CFocusDevice::rlFocus);
    camera->addFocusDevice(device);
    camera->setDefaultFocusDevice(CFocusDevice::rlFocus, device);
    drain();
    return device;
}

void FocusNode::setCameraValue(enPropType type, const std::string& text)
{
    std::shared_ptr<ValueText>& prop = m_values[type];
    if (!prop) {
        prop = std::make_shared<ValueText>(type);
        camera->properties()->addProperty(prop);
    }
    {
        std::lock_guard<CMutex> guard(prop->m_textMutex);
        prop->text = text;
    }
    camera->properties()->signalPropertyChanged().invoke(type);
}

void FocusNode::setLiveView(bool started)
{
    camera->lv->started = started;
}

void FocusNode::drain()
{
    root->onUpdate(10.f);
}

bool FocusNode::runPrograms()
{
    // The limit catches a program that stops asking the camera for anything.
    return tickWhileProgressing(
        [this] {
            camera->advance(50.f);
            node->onUpdate(50.f);
            drain();
        },
        [this] { return !node->runner()->isRunningProgram(); }, [this] { return camera->journal.size(); }, 60);
}

} // namespace qrtest
