#pragma once
// CScriptContext: one AngelScript execution context prepared for one function, with the
// argument setters, the result getters and the logging of script exceptions.

#include "script/cscriptfunction.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class asIScriptContext;
class asIScriptEngine;
class asIScriptModule;
class asITypeInfo;
class CScriptModule;
class CScriptObject;

class CScriptContext : public enable_shared_from_this_nothrow<CScriptContext>
{
public:
    CScriptContext() = default;
    ~CScriptContext();
    CScriptContext(const CScriptContext&) = delete;
    CScriptContext& operator=(const CScriptContext&) = delete;

    // Drops the AngelScript context, keeps the module weakly, makes a new context.
    bool setModule(const std::shared_ptr<CScriptModule>& module);
    // Keeps the function and prepares the context for it.
    bool setFunction(const std::shared_ptr<CScriptFunction>& function);
    bool createNativeContext();
    void resetNativeContext();
    asIScriptContext* nativeContext() const { return m_context; }
    bool prepared() const { return m_prepared; }

    // Runs the prepared function once; true when it finished normally. A script exception
    // is logged once, with the section, line and text where it was raised. A call that is
    // still running when its time limit has passed is stopped and reported the same way, and
    // so is one that is about to hold more live objects of one script class than the script
    // library can count. The limit covers the destructors that end the call, of its locals
    // and of whatever they make in turn.
    bool execute();
    // How long one execute() may run; kDefaultTimeLimit unless set.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }

    static constexpr std::chrono::milliseconds kDefaultTimeLimit{2000};
    // The script library counts the references to a script class in a counter that it
    // asserts stays below 1,000,000, and every live object holds one. Calls are stopped well
    // before that, leaving room for the objects one statement can make between two checks.
    static constexpr int kMaxLiveObjectsPerClass = 900000;
    static constexpr const char* kTimeLimitText = "Script ran past its time limit";
    static constexpr const char* kObjectLimitText = "Too many live objects of one script class";
    void printException();

    // Has `engine` hand its own calls the time limit of ours. The script library runs some
    // script code outside any call of this host, on contexts it asks the engine for: the
    // destructor of a global released with its module, of an object the garbage collector
    // frees (also at the engine's end), of what a context still held when it goes, the
    // initialisation of globals. Each such context gets a line callback that stops it, on
    // every line, once the deadline in force on its thread has passed (that of a teardown,
    // of a call, or of the context being cleared), else kDefaultTimeLimit after it was handed
    // out, so a destructor that never ends cannot hang the program, nor can a chain of
    // destructors that each make the next.
    static void limitEngineContexts(asIScriptEngine* engine);

    // While one lives on a thread, the contexts the engine hands out there share one
    // deadline, kDefaultTimeLimit after the outermost one was made, instead of one each: a
    // module's whole teardown (or a collection's) ends within it, however many destructors
    // loop and whatever further objects they make. A context handed out after the
    // deadline stops at its first line.
    class TeardownLimit
    {
    public:
        TeardownLimit();
        ~TeardownLimit();
        TeardownLimit(const TeardownLimit&) = delete;
        TeardownLimit& operator=(const TeardownLimit&) = delete;

    private:
        bool m_outermost = false;
    };

    bool setArg(size_t index, unsigned char value);
    bool setArg(size_t index, signed char value);
    bool setArg(size_t index, unsigned short value);
    bool setArg(size_t index, short value);
    bool setArg(size_t index, unsigned int value);
    bool setArg(size_t index, int value);
    bool setArg(size_t index, uint64_t value);
    bool setArg(size_t index, int64_t value);
    bool setArg(size_t index, float value);
    bool setArg(size_t index, double value);
    bool setArg(size_t index, bool value) { return setArg(index, static_cast<unsigned char>(value)); }
    // An object: AngelScript takes its own reference or copy as the parameter requires.
    bool setArg(size_t index, void* object);
    template <class T>
    bool setArg(size_t index, T* object)
    {
        return setArg(index, const_cast<void*>(static_cast<const void*>(object)));
    }

    void* returnAddress() const;
    void* addressOfReturnValue() const;
    uint8_t returnValueByte() const;
    uint16_t returnValueWord() const;
    uint32_t returnValueDWord() const;
    uint64_t returnValueQWord() const;
    float returnValueFloat() const;
    double returnValueDouble() const;
    // The returned script or application object wrapped, or empty.
    std::shared_ptr<CScriptObject> returnObject() const;

private:
    void lineCallback(asIScriptContext* context);
    // The deadline of the destructors that run as the context's stack is cleared.
    std::chrono::steady_clock::time_point clearingDeadline() const;
    void exceptionCallback(asIScriptContext* context);
    // Whether a script class of the module running on `context` holds too many objects.
    bool objectLimitReached(asIScriptContext* context);

    std::weak_ptr<CScriptModule> m_module;
    std::shared_ptr<CScriptFunction> m_function;
    asIScriptContext* m_context = nullptr;
    bool m_prepared = false;
    bool m_exceptionLogged = false;
    std::chrono::milliseconds m_timeLimit = kDefaultTimeLimit;
    std::chrono::steady_clock::time_point m_deadline;
    // Why this host aborted the running call, or null.
    const char* m_stopReason = nullptr;
    int m_stopLine = 0;
    CString m_stopSection;
    // The script classes of the module last seen running, looked up once per module.
    asIScriptModule* m_watchedModule = nullptr;
    std::vector<asITypeInfo*> m_watchedClasses;
};

template <class... Args>
bool CScriptCallFunction::callFunctionByName(const char* name, Args&&... args)
{
    std::shared_ptr<CScriptFunction> function = functionByName(name, false);
    if (!function)
        return false;
    std::shared_ptr<CScriptContext> context = makeContextForFunction(function);
    if (!context)
        return false;
    size_t index = 0;
    (context->setArg(index++, std::forward<Args>(args)), ...);
    return context->execute();
}
