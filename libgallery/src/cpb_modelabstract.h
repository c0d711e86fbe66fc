#pragma once
// The base of the photo browser's models: one level of the grid as groups of tiles, with
// the questions the controllers ask of a level (moving up, pasting, new albums). Structural
// changes only mark the model changed; the renderer's tick turns that into one
// signal_changed.

#include "cpbm_groupofitems.h"

#include "callback/callback.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CPB_Clipboard;

class CPB_ModelAbstract : public enable_shared_from_this_nothrow<CPB_ModelAbstract>
{
public:
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    CPB_ModelAbstract();
    virtual ~CPB_ModelAbstract();
    CPB_ModelAbstract(const CPB_ModelAbstract&) = delete;
    CPB_ModelAbstract& operator=(const CPB_ModelAbstract&) = delete;

    virtual void init();
    // The title of the level.
    virtual CString name() const;
    virtual bool canMoveUp() const;
    // A new model for the level above; this one is left as it is.
    virtual std::shared_ptr<CPB_ModelAbstract> moveUp();
    virtual bool canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const;
    virtual bool canCreateAlbum() const;
    virtual void importData(const std::shared_ptr<CPB_Clipboard>& clipboard, const std::function<void(bool&)>& cancel);
    virtual void importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int groupId,
                                     const std::function<void(bool&)>& cancel);
    virtual bool createAlbum(const CString& name);
    virtual bool createAlbumIntoGroup(unsigned int groupId, const CString& name);
    virtual uint64_t numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard);

    // Appends an empty group; false (and nothing changes) when the id is taken.
    bool addGroupOfItems(const CString& name, unsigned int groupId);
    std::shared_ptr<CPBM_GroupOfItems> groupById(unsigned int groupId) const;
    // Emits signal_groupRemoved under the model's lock. The group object is left intact for
    // whoever still holds it.
    void removeGroup(unsigned int groupId);
    // Drops every group without a signal per group.
    void clearGroups();
    unsigned long numGroups() const;
    // kNoId when `ord` is not below numGroups().
    unsigned int groupIdByOrd(unsigned long ord) const;

    // Once per tick of the browser: emits signal_changed when something changed since the
    // last call. A change made while the signal runs leads to another one at the next call.
    void onUpdate();
    // Marks a structural change; any thread.
    void markChanged() { m_changed.exchange(true); }

    CSignal<>& signal_changed() { return m_signalChanged; }
    CSignal<unsigned int>& signal_groupAdded() { return m_signalGroupAdded; }
    CSignal<unsigned int>& signal_groupRemoved() { return m_signalGroupRemoved; }
    CSignal<unsigned int, unsigned int>& signal_itemAdded() { return m_signalItemAdded; }
    CSignal<unsigned int, unsigned int>& signal_itemRemoved() { return m_signalItemRemoved; }

protected:
    // Announces the changes marked so far at once instead of at the next tick.
    void emitChangedNow();

private:
    std::map<unsigned int, std::shared_ptr<CPBM_GroupOfItems>> m_groups;
    std::vector<unsigned int> m_groupOrder;
    std::atomic<bool> m_changed{false};
    CSignal<> m_signalChanged;
    CSignal<unsigned int> m_signalGroupAdded;
    CSignal<unsigned int> m_signalGroupRemoved;
    CSignal<unsigned int, unsigned int> m_signalItemAdded;
    CSignal<unsigned int, unsigned int> m_signalItemRemoved;
    mutable CMutex m_mutex;
};
