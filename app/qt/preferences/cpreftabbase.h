#pragma once
// The common base of the preference pages: the window builds each page with the root
// controller set, asks it to show the stored values, to write its values on OK and to show
// its defaults on Restore defaults. A page keeps the controller set only weakly.

#include <QWidget>

#include <memory>

class CControllersRemote;

class CPrefTabBase : public QWidget
{
public:
    CPrefTabBase(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabBase() override;

    // Shows the stored values.
    virtual void fillUI() = 0;
    // Writes the page's values to the settings.
    virtual void onAccept() = 0;
    // Shows the defaults; writes nothing.
    virtual void resetSettings() = 0;

protected:
    std::weak_ptr<CControllersRemote> m_controllers;
};
