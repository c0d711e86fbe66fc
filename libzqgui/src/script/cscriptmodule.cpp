#include "script/cscriptmodule.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "script/cscriptcontext.h"
#include "script/cscriptengine.h"
#include "script/cscriptproject.h"

#include <angelscript.h>

CScriptModule::~CScriptModule()
{
    if (!m_module)
        return;
    // The destructors of the module's globals, and of whatever they make, share one limit.
    CScriptContext::TeardownLimit limit;
    m_module->GetEngine()->DiscardModule(m_module->GetName());
}

bool CScriptModule::makeNativeModule()
{
    if (m_module)
        return true;
    std::shared_ptr<CScriptProject> project = m_project.lock();
    if (!project)
        return false;
    std::shared_ptr<CScriptEngine> engine = project->engine();
    asIScriptEngine* native = engine ? engine->nativeEngine() : nullptr;
    if (!native)
        return false;
    const std::string name = project->name().toStdString();
    if (native->GetModule(name.c_str(), asGM_ONLY_IF_EXISTS)) {
        triggerAssertion_u("script engine: native module with name already exist", QR_ASSERT_FUNCTION,
                           "src/script/cscriptmodule", __LINE__);
        return false;
    }
    m_module = native->GetModule(name.c_str(), asGM_ALWAYS_CREATE);
    return m_module != nullptr;
}

size_t CScriptModule::numFunctions() const
{
    return m_module ? m_module->GetFunctionCount() : 0;
}

std::shared_ptr<CScriptFunction> CScriptModule::functionByOrd(size_t index) const
{
    return m_module ? CScriptFunction::wrap(m_module->GetFunctionByIndex(asUINT(index))) : nullptr;
}

std::shared_ptr<CScriptFunction> CScriptModule::functionByDeclaration(const CString& declaration) const
{
    return m_module ? CScriptFunction::wrap(m_module->GetFunctionByDecl(declaration.toStdString().c_str())) : nullptr;
}

std::shared_ptr<CScriptFunction> CScriptModule::functionByName(const char* name, bool) const
{
    return m_module && name ? CScriptFunction::wrap(m_module->GetFunctionByName(name)) : nullptr;
}

bool CScriptModule::existFunctionWithName(const CString& name) const
{
    return functionByName(name.toStdString().c_str(), false) != nullptr;
}

bool CScriptModule::existFunctionWithDeclaration(const CString& declaration) const
{
    return functionByDeclaration(declaration) != nullptr;
}

std::shared_ptr<CScriptContext> CScriptModule::makeContextForFunction(const std::shared_ptr<CScriptFunction>& function)
{
    if (!function)
        return nullptr;
    auto context = std::make_shared<CScriptContext>();
    // Without a shared self the context takes its engine from the function.
    context->setModule(std::dynamic_pointer_cast<CScriptModule>(shared_from_this_nothrow()));
    context->setFunction(function);
    return context;
}
