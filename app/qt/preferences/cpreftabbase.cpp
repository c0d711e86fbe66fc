#include "qt/preferences/cpreftabbase.h"

#include "controllers/remote/ccontrollersremote.h"

CPrefTabBase::CPrefTabBase(const std::shared_ptr<CControllersRemote>& controllers, QWidget* parent)
    : QWidget(parent)
    , m_controllers(controllers)
{
}

CPrefTabBase::~CPrefTabBase() = default;
