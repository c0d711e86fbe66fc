#pragma once
// CScriptCallback: a script function handle (a plain function or a method bound to its
// object) that the host keeps and calls later. Copies share one function.

#include "script/cscriptcontext.h"
#include "script/cscriptobject.h"

#include <memory>

class asIScriptFunction;

struct CScriptCallbackData
{
    CScriptCallbackData() = default;
    ~CScriptCallbackData();
    CScriptCallbackData(const CScriptCallbackData&) = delete;
    CScriptCallbackData& operator=(const CScriptCallbackData&) = delete;

    std::shared_ptr<CScriptFunction> function;
    std::shared_ptr<CScriptObject> object;
};

class CScriptCallback
{
public:
    // Takes over the reference that came with `handle`.
    explicit CScriptCallback(asIScriptFunction* handle);

    // True when the function ran to its end.
    template <class... Args>
    bool call(Args&&... args) const
    {
        std::shared_ptr<CScriptContext> context = makeContext();
        if (!context)
            return false;
        size_t index = 0;
        (context->setArg(index++, std::forward<Args>(args)), ...);
        return context->execute();
    }

private:
    std::shared_ptr<CScriptContext> makeContext() const;

    std::shared_ptr<CScriptCallbackData> d;
};
