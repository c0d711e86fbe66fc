#pragma once
// The registry of the photo browser's operations: it makes the new-folder, copy, paste
// and focus-stacking operations, builds the operations menu, remembers the operation the
// user started from the menu until that operation finishes, and runs the calls the
// operations queued for the GUI thread on every browser tick.

#include "operations/cpb_operationbase.h"

#include <memory>
#include <vector>

class CMenu;
class CMenuGroup;

class CPB_Operations
{
public:
    struct OPERATION
    {
        std::shared_ptr<CPB_OperationBase> operation;
        CSlot connection; // the finished signal's connection, as long as the record lives
    };

    CPB_Operations();
    ~CPB_Operations();
    CPB_Operations(const CPB_Operations&) = delete;
    CPB_Operations& operator=(const CPB_Operations&) = delete;

    void init(const std::shared_ptr<CPB_BrowserAccess>& browser);
    // Fills an empty menu with the operations' groups; a null menu or one with entries is
    // left alone.
    void showInMenu(const std::shared_ptr<CMenu>& menu);
    // The operation last started from the menu, until it finishes; null when none.
    std::shared_ptr<CPB_OperationBase> currentOperation() const;
    std::vector<std::shared_ptr<CPB_OperationBase>> operationsWithType(CPB_OperationBase::GroupType type) const;
    // The browser's tick (GUI thread).
    void onUpdate();
    // Forgets the current operation.
    void operationFinished();
    // What the menu entry of an operation does: it becomes the current one and starts.
    bool startFromMenu(const std::shared_ptr<CPB_OperationBase>& operation);

private:
    // Shared with the finished-signal connections, which run on the operations' threads.
    struct Current
    {
        mutable std::mutex mutex;
        std::weak_ptr<CPB_OperationBase> operation;
    };

    template <class T>
    OPERATION makeOperation();
    void makeMenu();

    std::weak_ptr<CPB_BrowserAccess> m_browser;
    std::vector<OPERATION> m_operations;
    std::shared_ptr<Current> m_current;
    std::shared_ptr<CMenuGroup> m_groups[3];
};
