#pragma once
// One group of the photo browser's grid: a header text over tiles that are addressed by item
// id and shown in the order they were added.

#include "callback/callback.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

class CPB_ModelAbstract;
class CPBM_GroupOfItems;

// One tile. Its creator fills in the name; CPBM_GroupOfItems::addItem stamps the id and the
// group.
struct CPBM_GroupItem
{
    unsigned int id = 0;
    std::weak_ptr<CPBM_GroupOfItems> group;
    CString name;
};

class CPBM_GroupOfItems : public enable_shared_from_this_nothrow<CPBM_GroupOfItems>
{
public:
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    CPBM_GroupOfItems();
    virtual ~CPBM_GroupOfItems();
    CPBM_GroupOfItems(const CPBM_GroupOfItems&) = delete;
    CPBM_GroupOfItems& operator=(const CPBM_GroupOfItems&) = delete;

    void init();

    // Not locked: set once by the model that makes the group.
    void setName(const CString& name) { m_name = name; }
    CString name() const { return m_name; }
    void setGroupId(unsigned int id) { m_groupId = id; }
    unsigned int groupId() const { return m_groupId; }
    void setModel(const std::shared_ptr<CPB_ModelAbstract>& model) { m_model = model; }
    std::shared_ptr<CPB_ModelAbstract> model() const { return m_model.lock(); }

    // Stamps the item with the id and this group, then appends it unless the id is kNoId, the
    // item is null or the id is taken. The model's item-added signal is emitted under the
    // group's lock.
    void addItem(unsigned int itemId, const std::shared_ptr<CPBM_GroupItem>& item);
    // Drops the item; the model is told (changed flag, item-removed signal) even when the id
    // was not there.
    void removeItem(unsigned int itemId);
    // Drops every item; the model is marked changed, no item signals.
    void clear();

    unsigned long numItems() const;
    // kNoId when `ord` is not below numItems().
    unsigned int itemIdByOrd(unsigned long ord) const;
    bool itemExist(unsigned int itemId) const;
    std::shared_ptr<CPBM_GroupItem> itemById(unsigned int itemId) const;
    // The item ids in display order.
    std::vector<unsigned int> itemIds() const;

private:
    struct Entry
    {
        std::shared_ptr<CPBM_GroupItem> item;
        std::size_t ord = 0; // index into m_order
    };

    // Closes the holes that removals left in the order; under the lock.
    void compactOrder() const;

    std::weak_ptr<CPB_ModelAbstract> m_model;
    std::atomic<unsigned int> m_groupId{kNoId};
    CString m_name;
    // A removal leaves kNoId in place of the id (kNoId is never an item's id), so that
    // removing many items costs a constant each; the holes are closed before the next read
    // by position, or once they make up half of the order.
    mutable std::unordered_map<unsigned int, Entry> m_items;
    mutable std::vector<unsigned int> m_order;
    mutable std::size_t m_holes = 0;
    mutable CMutex m_mutex;
};
