#include "common/cguiclassfabric.h"

#include "widgets/cwidget.h"

CGuiClassFabric* CGuiClassFabric::instance()
{
    // Made on first use (thread-safe), destroyed at process exit.
    static CGuiClassFabric fabric;
    return &fabric;
}

bool CGuiClassFabric::registerNewWidgetClass(const CString& name, const Factory& factory)
{
    return m_classes.emplace(name, factory).second;
}

bool CGuiClassFabric::isRegistered(const CString& name) const
{
    return m_classes.find(name) != m_classes.end();
}

std::shared_ptr<CWidget> CGuiClassFabric::createWidget(const CString& name) const
{
    const auto it = m_classes.find(name);
    if (it == m_classes.end() || !it->second)
        return nullptr;
    return it->second();
}
