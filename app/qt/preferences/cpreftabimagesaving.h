#pragma once
// The image-saving page: the base folder, the folder and file name templates with their
// token menus and examples, automatic new stack folders and what is done with downloaded
// JPEG and RAW images and movies; and the reset of the naming counters. It mirrors the
// image-saving preferences controller, which composes the examples and writes on OK.

#include "qt/preferences/cpreftabbase.h"

#include "callback/callback.h"
#include "controllers/remote/preferences/ccntprefimagesaving.h"
#include "text/cstring.h"

#include <QList>

class QAction;
class QComboBox;
class QMenu;
class Ui_CPrefTabImageSaving;

class CPrefTabImageSaving : public CPrefTabBase
{
public:
    CPrefTabImageSaving(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPrefTabImageSaving() override;

    void fillUI() override;
    void onAccept() override;
    void resetSettings() override;
    void setFocusToFolderNamingInput();

    Ui_CPrefTabImageSaving* form() const { return m_ui; }
    QMenu* folderTokenMenu() const { return m_folderMenu; }
    QMenu* fileTokenMenu() const { return m_fileMenu; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<CCntPrefImageSaving> controller() const;
    void onSelParentFolder();
    void onAddTemplateInFolderName();
    void onAddTemplateInFileName();
    void addTemplateInFolderName();
    void addTemplateInFileName();
    void templateFolderChanged();
    void templateFileNameChanged();
    void currentItemChanged(int index);
    void resetCounters();

    void needAddInCB(CCntPrefImageSaving::ControlType id, CString text, int itemId);
    void needClearCB(CCntPrefImageSaving::ControlType id);
    void needSetCurrentItemInCB(CCntPrefImageSaving::ControlType id, int itemId);
    void setText(CCntPrefImageSaving::ControlType id, CString text);

    QComboBox* controlPtrFromControlType(CCntPrefImageSaving::ControlType id);
    void initActions();
    void initMenus();
    void updateActions();
    void retranslateUI();

    Ui_CPrefTabImageSaving* m_ui;
    CSlot m_slotAddItem;
    CSlot m_slotClear;
    CSlot m_slotSetCurrent;
    CSlot m_slotSetText;
    QList<QAction*> m_folderActions;
    QMenu* m_folderMenu = nullptr;
    QList<QAction*> m_fileActions;
    QMenu* m_fileMenu = nullptr;
};
