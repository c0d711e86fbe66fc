#include "script/cscriptcallback.h"

#include <angelscript.h>

CScriptCallbackData::~CScriptCallbackData()
{
    object.reset();
    if (function && function->function())
        function->function()->Release();
}

CScriptCallback::CScriptCallback(asIScriptFunction* handle) : d(std::make_shared<CScriptCallbackData>())
{
    if (!handle)
        return;
    d->function = std::make_shared<CScriptFunction>();
    if (handle->GetFuncType() == asFUNC_DELEGATE) {
        asIScriptFunction* method = handle->GetDelegateFunction();
        method->AddRef();
        d->function->setFunction(method);
        // Only methods of script classes are bound; their object is a script object.
        asITypeInfo* type = handle->GetDelegateObjectType();
        auto object = std::make_shared<CScriptObject>();
        if (type && (type->GetFlags() & asOBJ_SCRIPT_OBJECT)
            && object->makeObjectFromNativePtr(static_cast<asIScriptObject*>(handle->GetDelegateObject())))
            d->object = std::move(object);
        handle->Release();
    } else {
        d->function->setFunction(handle);
    }
}

std::shared_ptr<CScriptContext> CScriptCallback::makeContext() const
{
    if (!d->function || !d->function->function())
        return nullptr;
    if (d->object)
        return d->object->makeContextForFunction(d->function);
    auto context = std::make_shared<CScriptContext>();
    context->setFunction(d->function);
    return context;
}
