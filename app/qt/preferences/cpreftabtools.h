#pragma once
// The tools page: shows the current and the previous log and the common folder, and wipes
// every setting of the ini file after the user confirms it. It edits no preference.

#include "qt/preferences/cpreftabbase.h"

#include <functional>

class Ui_CPrefTabTools;

class CPrefTabTools : public CPrefTabBase
{
public:
    CPrefTabTools(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabTools() override;

    void fillUI() override {}
    void onAccept() override {}
    void resetSettings() override {}

    // Called after a wipe that went through, before the completion box shows.
    void setOnSettingsWipedCallback(const std::function<void()>& callback);

    void showCurrentLog();
    void showPrevLog();
    void showFolder();
    // Asks first; a wipe cannot be undone.
    void wipeSettings();

    Ui_CPrefTabTools* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CPrefTabTools* m_ui;
    std::function<void()> m_onWiped;
};
