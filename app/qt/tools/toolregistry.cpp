#include "qt/tools/toolregistry.h"

#include "controllers/remote/ccntadvancedsettings.h"
#include "controllers/remote/ccontrollersremote.h"
#include "qt/cburststackingsettings.h"
#include "qt/chyperfocalcalculator.h"
#include "qt/ctoolpanels.h"
#include "qt/overlays/coverlaysettings.h"
#include "qt/tools/cadvancedsettings.h"
#include "qt/tools/ccamerasettings.h"
#include "qt/tools/cexposurebracketing.h"
#include "qt/tools/cfocusbracketing.h"
#include "qt/ctimelapse.h"
#include "qt/tools/ccontinuousshooting.h"
#include "qt/tools/chistogram.h"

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
    registerPanel(ttContinuousShooting, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                           const WindowRequests&) -> QWidget* {
        auto* panel = new CContinuousShooting(parent);
        panel->setControllers(controllers);
        return panel;
    });
    registerDialog(dtTimeLapse, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers) -> QWidget* {
        auto* window = new CTimeLapse(parent);
        window->setControllers(controllers);
        return window;
    });
    registerPanel(ttHistogram, [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                  const WindowRequests&) -> QWidget* {
        auto* panel = new CHistogram(parent);
        panel->setControllers(controllers);
        return panel;
    });
    registerDialog(dtHyperfocalCalculator,
                   [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers) -> QWidget* {
                       auto* dialog = new CHyperFocalCalculator(parent);
                       dialog->setControllers(controllers);
                       return dialog;
                   });
    registerDialog(dtBurstStackingSettings,
                   [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers) -> QWidget* {
                       auto* dialog = new CBurstStackingSettings(parent);
                       dialog->setControllers(controllers);
                       return dialog;
                   });
    registerDialog(dtOverlaySettings,
                   [](QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers) -> QWidget* {
                       return new COverlaySettings(parent, controllers);
                   });
}

} // namespace toolpanels
