#include "ccamerapropbase.h"

#include "ccameraproperties.h"

#include <mutex>

CCameraPropBase::CCameraPropBase() = default;

CCameraPropBase::~CCameraPropBase()
{
    releaseCallbacks();
}

CString CCameraPropBase::propertyName() const
{
    return CString("Undefined");
}

CString CCameraPropBase::currentItemName() const
{
    const int32_t current = currentItem();
    return current < 0 ? CString() : itemName(current);
}

uint32_t CCameraPropBase::currentItemId() const
{
    const int32_t current = currentItem();
    return current < 0 ? 0xFFFFFFFFu : itemId(current);
}

void CCameraPropBase::inited()
{
}

void CCameraPropBase::propChanged()
{
    std::shared_ptr<CCameraProperties> container = owner();
    if (!container) {
        return;
    }
    container->onPropChanged(std::static_pointer_cast<CCameraPropBase>(shared_from_this_nothrow()));
}

void CCameraPropBase::setOwner(const std::weak_ptr<CCameraProperties>& owner)
{
    std::lock_guard<CMutex> guard(m_ownerMutex);
    m_owner = owner;
}

std::shared_ptr<CCameraProperties> CCameraPropBase::owner() const
{
    std::lock_guard<CMutex> guard(m_ownerMutex);
    return m_owner.lock();
}
