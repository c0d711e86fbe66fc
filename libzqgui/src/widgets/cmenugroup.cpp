#include "widgets/cmenugroup.h"

CMenuGroup::CMenuGroup() : m_items(std::make_shared<Items>()) {}

CMenuGroup::~CMenuGroup() = default;

CMenuGroup::MenuItem* CMenuGroup::findItem(Items& items, unsigned int id)
{
    for (MenuItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

unsigned int CMenuGroup::addItem(const CString& text, const Action& action)
{
    MenuItem item;
    item.id = ++m_lastId;
    item.text = text;
    item.action = action;
    m_items->push_back(std::move(item));
    return m_lastId;
}

void CMenuGroup::setCallbackBeforeShow(unsigned int id, const BeforeShowCallback& callback)
{
    MenuItem* item = findItem(*m_items, id);
    if (!item)
        return;
    item->callbackBeforeShow = callback;
    makeCallbackBeforeShow(*item);
}

void CMenuGroup::makeCallbackBeforeShow(MenuItem& item)
{
    const std::shared_ptr<CMenuItem> entry = item.menuItem.lock();
    if (!entry)
        return;
    const BeforeShowCallback callback = item.callbackBeforeShow;
    const std::weak_ptr<CMenuItem> weakEntry = entry;
    // Replacing the slot ends the earlier connection: a show runs the newest callback only.
    item.beforeShowSlot = entry->signalBeforeShow().connect([callback, weakEntry] {
        if (callback)
            callback(weakEntry.lock());
    });
}

void CMenuGroup::addToMenu(std::shared_ptr<CMenu> menu)
{
    if (!menu)
        return;
    if (menu->numItems() > 0)
        menu->addDelimiter();
    const std::weak_ptr<Items> weakItems = m_items;
    for (size_t i = 0; i < m_items->size(); ++i) {
        MenuItem& item = (*m_items)[i];
        auto entry = std::make_shared<CMenuItem>(item.text);
        item.menuItem = entry;
        const unsigned int id = item.id;
        item.clickSlot = entry->signalItemClicked().connect([weakItems, id] {
            Action action;
            if (const std::shared_ptr<Items> items = weakItems.lock())
                if (const MenuItem* found = findItem(*items, id))
                    action = found->action;
            // Run from a copy: the action may add to the group or destroy it.
            if (action)
                action();
        });
        makeCallbackBeforeShow(item);
        menu->addItem(entry);
    }
}
