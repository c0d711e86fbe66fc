#pragma once
// The network-cameras window: the stored entries of the server list (Wi-Fi cameras and
// other instances of the program) with add, edit (double-click) and remove. It holds only
// weak references to the server-list controller and follows its announcements.

#include "cdialog.h"

#include "callback/callback.h"

#include <memory>

class CControllersRemote;
class CCntServerList;
class QEvent;
class QTreeWidgetItem;
class Ui_CServerListWindow;

class CServerListWindow : public CModalDialog
{
    Q_OBJECT
public:
    explicit CServerListWindow(QWidget* parent);
    ~CServerListWindow() override;

    // Binds to the set's server-list controller and fills the tree from it.
    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);
    // Builds the window with `parent`, binds it and runs it modally, as the main window's
    // network-cameras command does.
    static void showServers(QWidget* parent, const std::shared_ptr<CControllersRemote>& controllers);

    QTreeWidgetItem* itemById(int id) const;
    Ui_CServerListWindow* form() const { return ui; }

public slots:
    void onAddServer();
    void onRemoveServer();
    void onNikonProfiles();
    void itemDoubleClicked(QTreeWidgetItem* item, int column);
    void currentItemChanged();

protected:
    void changeEvent(QEvent* event) override;

private:
    void addedNewServer(unsigned int id);
    void removedServer(unsigned int id);
    void serverInfoChanged(unsigned int id);
    void fillItem(QTreeWidgetItem* item, unsigned int id);

    Ui_CServerListWindow* ui;
    CSlot m_slotAdded;
    CSlot m_slotRemoved;
    CSlot m_slotChanged;
    std::weak_ptr<CCntServerList> m_serverList;
    std::weak_ptr<CControllersRemote> m_controllers;
};
