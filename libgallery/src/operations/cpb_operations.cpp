#include "operations/cpb_operations.h"

#include "operations/cpb_fileoperations.h"
#include "operations/cpb_focusstacking/cpb_focusstacking.h"

#include "core/capplication.h"
#include "widgets/cmenu.h"
#include "widgets/cmenugroup.h"

CPB_Operations::CPB_Operations() : m_current(std::make_shared<Current>()) {}

CPB_Operations::~CPB_Operations() = default;

template <class T>
CPB_Operations::OPERATION CPB_Operations::makeOperation()
{
    OPERATION record;
    auto operation = std::make_shared<T>();
    record.operation = operation;
    // Only the operation that finishes forgets itself: another operation ending (a copy
    // while a stack runs) leaves the current one in place.
    std::weak_ptr<CPB_OperationBase> weakOperation = record.operation;
    std::weak_ptr<Current> weakCurrent = m_current;
    record.connection = operation->signal_finished().connect([weakOperation, weakCurrent] {
        const std::shared_ptr<Current> current = weakCurrent.lock();
        if (!current)
            return;
        std::lock_guard<std::mutex> guard(current->mutex);
        const std::shared_ptr<CPB_OperationBase> running = current->operation.lock();
        if (!running || running == weakOperation.lock())
            current->operation.reset();
    });
    return record;
}

void CPB_Operations::init(const std::shared_ptr<CPB_BrowserAccess>& browser)
{
    m_browser = browser;
    m_operations.push_back(makeOperation<CPB_OperationCreate>());
    m_operations.push_back(makeOperation<CPB_OperationCopy>());
    m_operations.push_back(makeOperation<CPB_OperationPaste>());
    m_operations.push_back(makeOperation<CPB_FocusStacking>());
    for (OPERATION& record : m_operations) {
        record.operation->setBrowser(browser);
        record.operation->init();
    }
}

bool CPB_Operations::startFromMenu(const std::shared_ptr<CPB_OperationBase>& operation)
{
    if (!operation)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_current->mutex);
        m_current->operation = operation;
    }
    const bool started = operation->start();
    // An operation that did not start never finishes, so it would stay current for good.
    if (!started) {
        std::lock_guard<std::mutex> guard(m_current->mutex);
        if (m_current->operation.lock() == operation && !operation->inProgress())
            m_current->operation.reset();
    }
    return started;
}

void CPB_Operations::makeMenu()
{
    if (m_groups[0])
        return;
    for (std::shared_ptr<CMenuGroup>& group : m_groups)
        group = std::make_shared<CMenuGroup>();
    for (const OPERATION& record : m_operations) {
        const CPB_OperationBase::GroupType type = record.operation->groupType();
        if (type < CPB_OperationBase::kFirstGroup || type > CPB_OperationBase::kStackingGroup)
            continue;
        CMenuGroup& group = *m_groups[type - 1];
        std::weak_ptr<CPB_OperationBase> weakOperation = record.operation;
        std::weak_ptr<Current> weakCurrent = m_current;
        const unsigned int id = group.addItem(CApplication::translate(record.operation->name()),
                                              [this, weakOperation] { startFromMenu(weakOperation.lock()); });
        group.setCallbackBeforeShow(id, [weakOperation, weakCurrent](std::shared_ptr<CMenuItem> item) {
            const std::shared_ptr<Current> current = weakCurrent.lock();
            const std::shared_ptr<CPB_OperationBase> operation = weakOperation.lock();
            if (!item || !current || !operation)
                return;
            bool running = false;
            {
                std::lock_guard<std::mutex> guard(current->mutex);
                running = current->operation.lock() != nullptr;
            }
            item->setEnabled(!running && operation->canStart());
        });
    }
}

void CPB_Operations::showInMenu(const std::shared_ptr<CMenu>& menu)
{
    if (!menu || menu->numItems() != 0)
        return;
    makeMenu();
    for (const std::shared_ptr<CMenuGroup>& group : m_groups)
        group->addToMenu(menu);
}

std::shared_ptr<CPB_OperationBase> CPB_Operations::currentOperation() const
{
    std::lock_guard<std::mutex> guard(m_current->mutex);
    return m_current->operation.lock();
}

std::vector<std::shared_ptr<CPB_OperationBase>> CPB_Operations::operationsWithType(
    CPB_OperationBase::GroupType type) const
{
    std::vector<std::shared_ptr<CPB_OperationBase>> found;
    for (const OPERATION& record : m_operations) {
        if (record.operation->groupType() == type)
            found.push_back(record.operation);
    }
    return found;
}

void CPB_Operations::onUpdate()
{
    for (const OPERATION& record : m_operations)
        record.operation->onUpdate();
}

void CPB_Operations::operationFinished()
{
    std::lock_guard<std::mutex> guard(m_current->mutex);
    m_current->operation.reset();
}
