#pragma once
// CScriptFunction: a handle on one AngelScript function. CScriptCallFunction: what can run
// its functions by name (a module's global functions, an object's methods).

#include "callback/callback.h"
#include "text/cstring.h"

#include <memory>
#include <utility>

class asIScriptFunction;
class CScriptContext;

class CScriptFunction
{
public:
    // A new handle on the function, or null for no function.
    static std::shared_ptr<CScriptFunction> wrap(asIScriptFunction* function)
    {
        if (!function)
            return nullptr;
        auto wrapper = std::make_shared<CScriptFunction>();
        wrapper->setFunction(function);
        return wrapper;
    }
    // The wrapper neither adds nor releases a reference of its own.
    void setFunction(asIScriptFunction* function) { m_function = function; }
    asIScriptFunction* function() const { return m_function; }

    CString name() const;
    // With the object name, without namespace and parameter names.
    CString declaration() const;
    CString moduleName() const;
    CString sectionName() const;

private:
    asIScriptFunction* m_function = nullptr;
};

class CScriptCallFunction : public enable_shared_from_this_nothrow<CScriptCallFunction>
{
public:
    virtual ~CScriptCallFunction() = default;
    virtual std::shared_ptr<CScriptFunction> functionByName(const char* name, bool getVirtual) const = 0;
    virtual std::shared_ptr<CScriptContext> makeContextForFunction(const std::shared_ptr<CScriptFunction>& function) = 0;

    // Runs the named function (or method) with the arguments in order; pointers go as
    // objects. True when it ran to its end.
    template <class... Args>
    bool callFunctionByName(const char* name, Args&&... args);
};
