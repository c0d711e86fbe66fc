#include "qt/tools/toolregistry.h"

#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccontrollersremote.h"
#include "qt/ctoolpanels.h"
#include "qt/tools/cadvancedsettings.h"
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cexposurebracketing.h"
#include "qt/tools/cfocusbracketing.h"

namespace toolpanels {

void registerBuiltPanels()
{
    registerPanel(ttCameraSettings, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                       const WindowRequests&) -> QWidget* {
        auto* panel = new CCameraSettings(parent);
        panel->setControllers(controllers);
        return panel;
    });
    registerPanel(ttAdvancedSettings, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                         const WindowRequests&) -> QWidget* {
        auto* panel = new CAdvancedSettings(parent);
        panel->setControllers(controllers);
        // The panel does not ask for its combos' items itself: they are sent once it is bound.
        if (const std::shared_ptr<CCntAdvancedSettings> advanced = controllers ? controllers->advancedSettings() : nullptr)
            advanced->updateUI();
        return panel;
    });
    registerPanel(ttExposureBracketing, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                           const WindowRequests&) -> QWidget* {
        auto* panel = new CExposureBracketing(parent);
        panel->setControllers(controllers);
        return panel;
    });
    registerPanel(ttFocusBracketing, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                        const WindowRequests& requests) -> QWidget* {
        auto* panel = new CFocusBracketing(parent);
        panel->setControllers(controllers);
        if (requests.connections) {
            if (requests.openBurstBracketingSettings)
                *requests.connections += panel->m_signalOpenBurstBracketingSettings.connect(
                    std::function<void()>(requests.openBurstBracketingSettings));
            if (requests.openHyperfocalCalculator)
                *requests.connections += panel->m_signalOpenHyperfocalCalculator.connect(
                    std::function<void()>(requests.openHyperfocalCalculator));
        }
        return panel;
    });
}

} // namespace toolpanels
