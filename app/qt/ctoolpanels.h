#pragma once
// The tool area's panels and the tool dialogs beside them, made through a registration: a
// panel's or dialog's piece registers how it is made, and the main window asks here for each
// one it shows. Kinds that nothing registered get a small stand-in that names the tool.

#include "callback/callback.h"

#include <functional>
#include <memory>
#include <vector>

class CControllersRemote;
class QDialog;
class QWidget;

namespace toolpanels {

// The panels of the tool area; the value tags a panel ("YtToolType") and keys its saved
// state. 4 and 5 are not used by the main window.
enum ToolType
{
    ttCameraSettings = 0,
    ttHistogram = 1,
    ttFocusBracketing = 2,
    ttExposureBracketing = 3,
    ttAdvancedSettings = 6,
    ttContinuousShooting = 7,
};

// The panel kinds in the order the tool area shows them.
const std::vector<ToolType>& toolOrder();

// What a panel may ask of the main window (the focus-bracketing panel asks for the
// burst-stacking settings and the hyperfocal calculator); connections go into `connections`,
// which lives as long as the window.
struct WindowRequests
{
    std::function<void()> openBurstBracketingSettings;
    std::function<void()> openHyperfocalCalculator;
    CSlotHolder* connections = nullptr;
};

// Makes a panel with `parent` as its Qt parent and binds it to the set (which may be empty).
using PanelFactory = std::function<QWidget*(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                                            const WindowRequests& requests)>;
// Registers (or, with an empty factory, removes) the maker of a panel kind.
void registerPanel(ToolType type, PanelFactory factory);
// The registered panel, or the stand-in; its window title names it in the tool area.
QWidget* createPanel(ToolType type, QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                     const WindowRequests& requests);

enum DialogType
{
    dtTimeLapse,             // run with exec()
    dtHyperfocalCalculator,  // shown with show(), kept by the window
    dtBurstStackingSettings, // shown with show(), kept by the window
    dtOverlaySettings,       // a floating panel, made anew each time
};
using DialogFactory = std::function<QWidget*(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)>;
void registerDialog(DialogType type, DialogFactory factory);
QWidget* createDialog(DialogType type, QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers);

} // namespace toolpanels
