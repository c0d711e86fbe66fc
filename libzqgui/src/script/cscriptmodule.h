#pragma once
// CScriptModule: one compiled AngelScript module of a script project, with the lookup of its
// global functions. The AngelScript module is discarded with the wrapper.

#include "script/cscriptfunction.h"

#include <memory>

class asIScriptModule;
class CScriptProject;

class CScriptModule : public CScriptCallFunction
{
public:
    CScriptModule() = default;
    ~CScriptModule() override;

    void init(const std::shared_ptr<CScriptProject>& project) { m_project = project; }
    // Makes the AngelScript module named after the project in the project's engine; false
    // when a module of that name already exists there.
    bool makeNativeModule();
    asIScriptModule* nativeModule() const { return m_module; }

    size_t numFunctions() const;
    std::shared_ptr<CScriptFunction> functionByOrd(size_t index) const;
    std::shared_ptr<CScriptFunction> functionByDeclaration(const CString& declaration) const;
    std::shared_ptr<CScriptFunction> functionByName(const char* name, bool getVirtual) const override;
    bool existFunctionWithName(const CString& name) const;
    bool existFunctionWithDeclaration(const CString& declaration) const;
    std::shared_ptr<CScriptContext> makeContextForFunction(const std::shared_ptr<CScriptFunction>& function) override;

private:
    std::weak_ptr<CScriptProject> m_project;
    asIScriptModule* m_module = nullptr;
};
