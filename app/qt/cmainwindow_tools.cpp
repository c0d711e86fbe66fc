// The tool area of the main window: the panels it shows, the tool dialogs beside them, and
// the open or closed state of every panel and the splitter position across runs.
#include "qt/cmainwindow.h"

#include "ui_cmainwindow.h"

#include "core/csettings.h"
#include "multitoolbox.h"
#include "qt/ctoolpanels.h"
#include "zqwidgets.h"

#include <QSplitter>

#include <utility>
#include <vector>

using zqwidgets::toQByteArray;

namespace {

CString panelKey(int toolType)
{
    return CString("Panels/State/%1").arg(CString(static_cast<unsigned int>(toolType)));
}

// The panels of the tool box that carry a tool type, with that type.
std::vector<std::pair<QWidget*, int>> typedPanels(MultiToolBox* box)
{
    std::vector<std::pair<QWidget*, int>> panels;
    for (const QPointer<QWidget>& panel : box->widgets()) {
        if (!panel)
            continue;
        bool ok = false;
        const QVariant type = panel->property("YtToolType");
        const int value = type.toInt(&ok);
        if (type.isValid() && ok)
            panels.emplace_back(panel.data(), value);
    }
    return panels;
}

} // namespace

void CMainWindow::initTools()
{
    if (m_toolsCreated)
        return;
    m_toolsCreated = true;
    const std::shared_ptr<CControllersRemote> set = lockedControllers();

    toolpanels::WindowRequests requests;
    requests.openBurstBracketingSettings = [this] { onBurstBracketingSettings(); };
    requests.openHyperfocalCalculator = [this] { onHfCalc(); };
    requests.connections = &m_slots;
    size_t index = 0;
    for (const toolpanels::ToolType type : toolpanels::toolOrder()) {
        QWidget* panel = toolpanels::createPanel(type, ui->m_toolBox, set, requests);
        panel->setProperty("YtToolType", int(type));
        ui->m_toolBox->addWidget(panel, true);
        m_toolPanels[index++] = panel;
    }
    loadToolWidgetsState();

    m_timeLapseDialog = toolpanels::createDialog(toolpanels::dtTimeLapse, this, set);
    m_hyperfocalCalculator = toolpanels::createDialog(toolpanels::dtHyperfocalCalculator, this, set);
    m_burstStackingSettings = toolpanels::createDialog(toolpanels::dtBurstStackingSettings, this, set);
}

void CMainWindow::saveToolWidgetsState()
{
    CSettings settings(false);
    for (const auto& [panel, type] : typedPanels(ui->m_toolBox))
        settings.setValue(panelKey(type), ZQVariant(panel->isVisibleTo(this)));
    const QByteArray sizes = ui->splitter->saveState();
    settings.setValue("Panels/State/Splitter/Sizes", ZQVariant(zqwidgets::toCByteArray(sizes)));
}

void CMainWindow::loadToolWidgetsState()
{
    CSettings settings(false);
    for (const auto& [panel, type] : typedPanels(ui->m_toolBox)) {
        const bool open = settings.value(panelKey(type), ZQVariant(type != toolpanels::ttContinuousShooting)).toBool();
        panel->setVisible(open);
    }
    const QByteArray sizes = toQByteArray(settings.value("Panels/State/Splitter/Sizes", ZQVariant()).toByteArray());
    if (!sizes.isEmpty())
        ui->splitter->restoreState(sizes);
}
