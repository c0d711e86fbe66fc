#pragma once
// CGuiClassFabric: the one process-wide table from the type names that GUI XML documents give
// their "widget" elements to the factories that make those widgets. Every library that has
// widgets of its own registers them here, so all documents see one set of names.

#include "text/cstring.h"

#include <functional>
#include <map>
#include <memory>

class CWidget;

class CGuiClassFabric
{
public:
    // Returns a new widget, already initialised and ready to read its parameters, or none.
    using Factory = std::function<std::shared_ptr<CWidget>()>;

    static CGuiClassFabric* instance();

    // Adds `name` with a copy of `factory`; a name already present keeps its first factory
    // and the call returns false.
    bool registerNewWidgetClass(const CString& name, const Factory& factory);
    // Exact, case-sensitive match.
    bool isRegistered(const CString& name) const;
    // A new widget of the registered class, or none for an unknown name.
    std::shared_ptr<CWidget> createWidget(const CString& name) const;

private:
    CGuiClassFabric() = default;

    std::map<CString, Factory> m_classes;
};
