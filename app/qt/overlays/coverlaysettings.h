#pragma once
// The overlay settings panel: switches the live view's reference-image overlay on or off,
// picks where its picture comes from, and sets its position and transparency. The overlay
// belongs to the live-view controller; the panel shows its state and forwards each change.

#include "callback/callback.h"
#include "controllers/remote/liveview/ccntliveview.h"
#include "text/cstring.h"

#include <QWidget>

#include <memory>

class CControllersRemote;
class Ui_COverlaySettings;

class COverlaySettings : public QWidget
{
public:
    COverlaySettings(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers);
    ~COverlaySettings() override;

    void controlsStateChanged();
    void clearItems(CCntLiveView::ControlType type);
    void addItem(CCntLiveView::ControlType type, CString text, int id);
    void selectItem(CCntLiveView::ControlType type, int id);

    void enableChanged(bool on);
    void positionChanged(int value);
    void transparencyChanged(int value);
    void sourceActivated(int index);

    Ui_COverlaySettings* form() const { return m_ui; }

private:
    std::shared_ptr<CCntLiveView> liveView() const;

    Ui_COverlaySettings* m_ui;
    std::weak_ptr<CControllersRemote> m_controllers;
    CSlotHolder m_slots;
};
