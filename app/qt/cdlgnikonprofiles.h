#pragma once
// The Nikon Wi-Fi profile dialogs: the list of the profiles known to the Nikon-profiles
// controller (fetch from the camera, add from a typed GUID, remove, make current, copy a
// GUID), and the two small prompts it runs for the camera's password and for a GUID. The
// list holds only a weak reference to its controller and follows its notifications.

#include "cdialog.h"

#include "callback/callback.h"
#include "text/cstring.h"

#include <QRegExpValidator>

#include <memory>

class CCntNikonProfiles;
class CControllersRemote;
class QEvent;
class QPoint;
class QTreeWidgetItem;
class Ui_CDlgAddGuid;
class Ui_CDlgNikonProfiles;
class Ui_CDlgRequestProfile;

class CDlgNikonProfiles : public CModalDialog
{
    Q_OBJECT
public:
    CDlgNikonProfiles(QWidget* parent, const std::weak_ptr<CControllersRemote>& controllers);
    ~CDlgNikonProfiles() override;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    QTreeWidgetItem* itemById(unsigned int id) const;
    // Marks every cell of the row bold (the current profile) or normal.
    static void setItemSelected(QTreeWidgetItem* item, bool current);

    Ui_CDlgNikonProfiles* form() const { return ui; }

public slots:
    void itemDoubleClicked(QTreeWidgetItem* item, int column);
    void showContextMenu(const QPoint& pos);
    void currentItemChanged();
    void onClose();
    void onRequest();
    void onAdd();
    void onRemove();
    void onSelectClicked();
    void help();

protected:
    void changeEvent(QEvent* event) override;

private:
    void controlStateChanged();
    void clearList();
    void addedNewProfile(unsigned int id);
    void removedExistProfile(unsigned int id);
    void curProfileChanged(unsigned int id);

    Ui_CDlgNikonProfiles* ui;
    std::weak_ptr<CCntNikonProfiles> m_controller;
    CSlot m_slotControlState;
    CSlot m_slotClearList;
    CSlot m_slotAdded;
    CSlot m_slotRemoved;
    CSlot m_slotCurrentChanged;
};

// Asks for the password of the camera's Wi-Fi profile; letters and digits only, at most 15,
// never echoed.
class CDlgRequestProfile : public CModalDialog
{
    Q_OBJECT
public:
    explicit CDlgRequestProfile(QWidget* parent);
    ~CDlgRequestProfile() override;

    CString password() const;
    Ui_CDlgRequestProfile* form() const { return ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CDlgRequestProfile* ui;
    QRegExpValidator m_validator;
};

// Asks for a camera GUID as the list shows it: seven groups of four letters and a check
// letter, with or without blanks between the groups.
class CDlgAddGuid : public CModalDialog
{
    Q_OBJECT
public:
    explicit CDlgAddGuid(QWidget* parent);
    ~CDlgAddGuid() override;

    // The typed GUID when it is complete; empty otherwise.
    CString guid() const;
    Ui_CDlgAddGuid* form() const { return ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    Ui_CDlgAddGuid* ui;
    QRegExpValidator m_validator;
};
