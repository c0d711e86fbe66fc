#pragma once
// The device-list popup: the cameras, rails and remote servers the camera core knows, one
// row each, mirrored from the device-list controller. A click on a row connects or
// disconnects that device; a remote server's row opens that server's list, and Back returns
// to the local one.

#include "callback/callback.h"
#include "text/cstring.h"

#include <QDialog>

#include <memory>

class CCntDeviceList;
class CControllersRemote;
class CDeviceListItem;
class QTreeWidgetItem;
class Ui_CDlgDeviceList;

class CDlgDeviceList : public QDialog
{
public:
    // The parent makes the popup a transient window of the panel's main window.
    explicit CDlgDeviceList(QWidget* parent);
    ~CDlgDeviceList() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    void addedNewInfo(unsigned int id);
    void removedInfoFromList(unsigned int id);
    void deviceConnected(unsigned int id, CString realName);
    void deviceDisconnected(unsigned int id);
    void connectingStateChanged(unsigned int id, bool connecting);
    void addedSelectedInfo(unsigned int id);
    void removedSelectedInfo(unsigned int id);
    void listCleared();
    void controlsStateChanged();

    void back();
    void selectedItem(QTreeWidgetItem* item);
    void fillTable();
    // Moves the popup up (and shrinks it when it must) so that all of it, its Back and
    // Close buttons too, lies on its screen: placed below a button low on a small screen,
    // or grown by new rows, it would reach past the bottom edge.
    void keepInsideScreen();
    QTreeWidgetItem* findInfoItem(unsigned int id) const;
    // The row widget of `id`, or null.
    CDeviceListItem* rowOf(unsigned int id) const;
    Ui_CDlgDeviceList* form() const { return m_ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CDlgDeviceList* m_ui;
    std::weak_ptr<CCntDeviceList> m_list;
    CSlot m_slotAdded;
    CSlot m_slotRemoved;
    CSlot m_slotConnected;
    CSlot m_slotDisconnected;
    CSlot m_slotConnecting;
    CSlot m_slotSelected;
    CSlot m_slotDeselected;
    CSlot m_slotCleared;
    CSlot m_slotControls;
};
