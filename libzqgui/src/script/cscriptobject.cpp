#include "script/cscriptobject.h"

#include "script/cscriptcontext.h"
#include "script/cscriptmodule.h"

#include <angelscript.h>

CScriptObject::~CScriptObject()
{
    destroyObject();
}

bool CScriptObject::makeObjectFromNativePtr(asIScriptObject* object)
{
    if (!object)
        return false;
    object->AddRef();
    destroyObject();
    m_type = object->GetObjectType();
    m_object = object;
    return true;
}

void CScriptObject::destroyObject()
{
    if (m_object) {
        asIScriptObject* object = m_object;
        m_object = nullptr;
        object->Release();
    }
}

std::vector<std::shared_ptr<CScriptFunction>> CScriptObject::enumAllFactoryFunctions() const
{
    std::vector<std::shared_ptr<CScriptFunction>> result;
    if (!m_type)
        return result;
    for (asUINT i = 0; i < m_type->GetFactoryCount(); ++i)
        if (auto function = CScriptFunction::wrap(m_type->GetFactoryByIndex(i)))
            result.push_back(std::move(function));
    return result;
}

std::shared_ptr<CScriptContext> CScriptObject::makeFactoryContext(const std::shared_ptr<CScriptFunction>& function) const
{
    if (!function)
        return nullptr;
    auto context = std::make_shared<CScriptContext>();
    context->setModule(m_module.lock());
    context->setFunction(function);
    return context;
}

bool CScriptObject::runFactoryContext(const std::shared_ptr<CScriptContext>& context)
{
    if (m_object || !context || !context->prepared() || !context->execute())
        return false;
    void** address = static_cast<void**>(context->addressOfReturnValue());
    asIScriptObject* object = address ? static_cast<asIScriptObject*>(*address) : nullptr;
    if (object)
        makeObjectFromNativePtr(object);
    return true;
}

std::vector<std::shared_ptr<CScriptFunction>> CScriptObject::enumAllFunctions(bool getVirtual) const
{
    std::vector<std::shared_ptr<CScriptFunction>> result;
    if (!m_type)
        return result;
    for (asUINT i = 0; i < m_type->GetMethodCount(); ++i)
        if (auto function = CScriptFunction::wrap(m_type->GetMethodByIndex(i, getVirtual)))
            result.push_back(std::move(function));
    return result;
}

std::shared_ptr<CScriptFunction> CScriptObject::functionByName(const char* name, bool getVirtual) const
{
    if (!m_object || !name || !m_type)
        return nullptr;
    return CScriptFunction::wrap(m_type->GetMethodByName(name, getVirtual));
}

std::shared_ptr<CScriptContext> CScriptObject::makeContextForFunction(const std::shared_ptr<CScriptFunction>& function)
{
    if (!function || !m_object)
        return nullptr;
    auto context = std::make_shared<CScriptContext>();
    context->setModule(m_module.lock());
    context->setFunction(function);
    if (context->nativeContext())
        context->nativeContext()->SetObject(m_object);
    return context;
}
