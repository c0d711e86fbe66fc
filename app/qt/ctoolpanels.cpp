#include "qt/ctoolpanels.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <map>

namespace toolpanels {

namespace {

std::map<ToolType, PanelFactory>& panelFactories()
{
    static std::map<ToolType, PanelFactory> factories;
    return factories;
}

std::map<DialogType, DialogFactory>& dialogFactories()
{
    static std::map<DialogType, DialogFactory> factories;
    return factories;
}

const char* panelTitle(ToolType type)
{
    switch (type) {
    case ttCameraSettings:
        return "Camera settings";
    case ttHistogram:
        return "Histogram";
    case ttFocusBracketing:
        return "Focus bracketing";
    case ttExposureBracketing:
        return "Exposure bracketing";
    case ttAdvancedSettings:
        return "Advanced settings";
    case ttContinuousShooting:
        return "Continuous shooting";
    }
    return "Tool";
}

const char* dialogTitle(DialogType type)
{
    switch (type) {
    case dtTimeLapse:
        return "Time-lapse";
    case dtHyperfocalCalculator:
        return "Hyperfocal distance";
    case dtBurstStackingSettings:
        return "Burst stacking";
    case dtOverlaySettings:
        return "Overlays";
    }
    return "Tool";
}

// A panel or dialog whose piece is not registered: its title and one line saying so.
void fillStandIn(QWidget* widget, const char* title, const char* objectName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setWindowTitle(QObject::tr(title));
    auto* layout = new QVBoxLayout(widget);
    auto* label = new QLabel(QObject::tr("Not available in this build"), widget);
    label->setEnabled(false);
    layout->addWidget(label);
}

} // namespace

const std::vector<ToolType>& toolOrder()
{
    static const std::vector<ToolType> order = {ttCameraSettings,     ttHistogram,        ttFocusBracketing,
                                                ttExposureBracketing, ttAdvancedSettings, ttContinuousShooting};
    return order;
}

void registerPanel(ToolType type, PanelFactory factory)
{
    if (factory)
        panelFactories()[type] = std::move(factory);
    else
        panelFactories().erase(type);
}

QWidget* createPanel(ToolType type, QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers,
                     const WindowRequests& requests)
{
    const auto it = panelFactories().find(type);
    if (it != panelFactories().end()) {
        if (QWidget* panel = it->second(parent, controllers, requests))
            return panel;
    }
    auto* panel = new QWidget(parent);
    fillStandIn(panel, panelTitle(type), "standInToolPanel");
    return panel;
}

void registerDialog(DialogType type, DialogFactory factory)
{
    if (factory)
        dialogFactories()[type] = std::move(factory);
    else
        dialogFactories().erase(type);
}

QWidget* createDialog(DialogType type, QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers)
{
    const auto it = dialogFactories().find(type);
    if (it != dialogFactories().end()) {
        if (QWidget* dialog = it->second(parent, controllers))
            return dialog;
    }
    QWidget* dialog = nullptr;
    if (type == dtOverlaySettings)
        dialog = new QWidget(parent);
    else
        dialog = new QDialog(parent);
    fillStandIn(dialog, dialogTitle(type), "standInToolDialog");
    return dialog;
}

} // namespace toolpanels
