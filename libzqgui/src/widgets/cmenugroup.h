#pragma once
// CMenuGroup: named actions that a caller puts into a menu in one step. Each action may carry
// a before-show callback that adjusts its menu entry each time the menu is about to be shown
// (to enable, disable or rename it).
//
// An entry's click function finds its action by id when it runs, so the group may take more
// actions while its menu is open; the functions end with the group.

#include "widgets/cmenu.h"

#include <functional>
#include <memory>
#include <vector>

class CMenuGroup
{
public:
    using Action = std::function<void()>;
    using BeforeShowCallback = std::function<void(std::shared_ptr<CMenuItem>)>;

    struct MenuItem
    {
        unsigned int id = 0;
        CString text;
        Action action;
        BeforeShowCallback callbackBeforeShow;
        // The entry made by addToMenu.
        std::weak_ptr<CMenuItem> menuItem;
        CSlot clickSlot;
        CSlot beforeShowSlot;
    };

    CMenuGroup();
    ~CMenuGroup();
    CMenuGroup(const CMenuGroup&) = delete;
    CMenuGroup& operator=(const CMenuGroup&) = delete;

    // Appends an action; ids count up from 1.
    unsigned int addItem(const CString& text, const Action& action);
    // Replaces the before-show callback of the action with that id, connecting it at once when
    // the action already has an entry; an unknown id is ignored. Each show runs only the
    // newest callback.
    void setCallbackBeforeShow(unsigned int id, const BeforeShowCallback& callback);
    // Connects the action's before-show callback to its entry, replacing the earlier
    // connection; nothing happens while the action has no live entry.
    void makeCallbackBeforeShow(MenuItem& item);
    // Appends an entry per action to the menu, after a delimiter when the menu has entries.
    void addToMenu(std::shared_ptr<CMenu> menu);

    size_t numItems() const { return m_items->size(); }

private:
    using Items = std::vector<MenuItem>;

    static MenuItem* findItem(Items& items, unsigned int id);

    // Shared so that a click function can tell whether the group still lives.
    std::shared_ptr<Items> m_items;
    unsigned int m_lastId = 0;
};
