#pragma once
// The preferences window: a tree of page names beside the page stack, and OK, Cancel and
// Restore defaults. Nothing is stored while the user edits; OK makes every page write, in
// tab order, then applies the edited shortcuts and tells the core that the preferences
// changed.

#include "cdialog.h"

#include <QList>

#include <map>
#include <memory>

class CControllersRemote;
class CPrefTabBase;
class CShortcutEditor;
class QAbstractButton;
class QTreeWidgetItem;
class Ui_CPreferences;

class CPreferences : public CModalDialog
{
public:
    enum Tab
    {
        tabGeneral = 1,
        tabShooting = 2,
        tabImageSaving = 3,
        tabNikon = 4,
        tabCanon = 5,
        tabStackShot = 6,
        tabTrinamic = 7,
        tabWemacro = 8,
        tabTools = 9,
    };

    CPreferences(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent);
    ~CPreferences() override;

    // Selects the page of `tab` in the tree; a tab no page carries changes nothing.
    void switchToTab(Tab tab);
    // Fills every page again, in tab order.
    void fillUi();

    Ui_CPreferences* form() const { return m_ui; }
    // The page of a tab; null for a tab no page carries.
    CPrefTabBase* page(Tab tab) const;
    CShortcutEditor* shortcutEditor() const { return m_shortcutEditor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct PageEntry
    {
        QWidget* page = nullptr;
        QTreeWidgetItem* item = nullptr;
        int tab = 0;
    };

    void initTabs(const std::shared_ptr<CControllersRemote>& controllers);
    void addPage(CPrefTabBase* page, Tab tab);
    void initTree();
    QTreeWidgetItem* addItemInTree(QTreeWidgetItem* parent, QWidget* page, int index);
    void curTabChanged(QTreeWidgetItem* current);
    void onAccept();
    void buttonClicked(QAbstractButton* button);
    void hackRestoreDefaultsText();
    void fitTreeWidth();
    // Gives the list of pages its fitted width and the pages the rest of the window.
    void fitSplitter();

    Ui_CPreferences* m_ui;
    std::map<int, CPrefTabBase*> m_pages;
    CShortcutEditor* m_shortcutEditor = nullptr;
    QList<PageEntry> m_entries;
    bool m_sized = false;
};
