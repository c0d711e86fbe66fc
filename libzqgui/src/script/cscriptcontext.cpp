#include "script/cscriptcontext.h"

#include "core/logger.h"
#include "script/cscriptmodule.h"
#include "script/cscriptobject.h"

#include <angelscript.h>

#include <cstdint>
#include <optional>

namespace {

// The user-data slot of a context the engine asked for: its deadline.
constexpr asPWORD kEngineContextSlot = 0x5172;

struct EngineContextLimit
{
    std::chrono::steady_clock::time_point deadline;
    bool stopped = false;
};

// The deadline that script code run on this thread shares, if any: that of a teardown
// under way (see TeardownLimit), of a call, or of a context whose stack is being cleared.
thread_local std::optional<std::chrono::steady_clock::time_point> t_teardownDeadline;
// Contexts of the engine's stopped on this thread so far, so a call sees whether script code
// run for it (a destructor on such a context) was stopped.
thread_local uint64_t t_engineContextsStopped = 0;

// Puts `deadline` in force on this thread while it lives, unless an earlier one is: the
// destructors that run meanwhile, on whatever context the engine hands out, end by then.
class SharedDeadline
{
public:
    explicit SharedDeadline(std::chrono::steady_clock::time_point deadline) : m_previous(t_teardownDeadline)
    {
        if (!t_teardownDeadline || deadline < *t_teardownDeadline)
            t_teardownDeadline = deadline;
    }
    ~SharedDeadline() { t_teardownDeadline = m_previous; }
    SharedDeadline(const SharedDeadline&) = delete;
    SharedDeadline& operator=(const SharedDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> m_previous;
};

void engineContextLineCallback(asIScriptContext* context, void* param)
{
    auto* limit = static_cast<EngineContextLimit*>(param);
    if (!context || !limit || std::chrono::steady_clock::now() <= limit->deadline)
        return;
    // Past the deadline every line stops, not only the first: the abort clears the stack,
    // and a destructor that runs for what it held is stopped too. It is logged once.
    context->Abort();
    if (limit->stopped)
        return;
    limit->stopped = true;
    ++t_engineContextsStopped;
    const char* section = nullptr;
    const int line = context->GetLineNumber(0, nullptr, &section);
    const asIScriptFunction* function = context->GetFunction(0);
    Logger() << "func: " << CString(function ? function->GetDeclaration(true, true) : "");
    Logger() << "sect: " << CString(section ? section : "");
    Logger() << "line: " << CString(line);
    Logger() << "desc: " << CString(CScriptContext::kTimeLimitText);
}

asIScriptContext* requestEngineContext(asIScriptEngine* engine, void*)
{
    asIScriptContext* context = engine ? engine->CreateContext() : nullptr;
    if (!context)
        return nullptr;
    auto* limit = new EngineContextLimit{t_teardownDeadline.value_or(std::chrono::steady_clock::now() +
                                                                     CScriptContext::kDefaultTimeLimit)};
    context->SetUserData(limit, kEngineContextSlot);
    context->SetLineCallback(asFUNCTION(engineContextLineCallback), limit, asCALL_CDECL);
    return context;
}

void returnEngineContext(asIScriptEngine*, asIScriptContext* context, void*)
{
    if (!context)
        return;
    auto* limit = static_cast<EngineContextLimit*>(context->SetUserData(nullptr, kEngineContextSlot));
    {
        // What the context still holds goes with it, and a destructor that runs for it
        // belongs to the same limit: a fresh one for each would let a destructor that makes
        // another object of its class and loops go on for ever, one limit at a time.
        std::optional<SharedDeadline> shared;
        if (limit)
            shared.emplace(limit->deadline);
        context->Release();
    }
    delete limit;
}

} // namespace

void CScriptContext::limitEngineContexts(asIScriptEngine* engine)
{
    if (engine)
        engine->SetContextCallbacks(requestEngineContext, returnEngineContext, nullptr);
}

CScriptContext::TeardownLimit::TeardownLimit() : m_outermost(!t_teardownDeadline)
{
    if (m_outermost)
        t_teardownDeadline = std::chrono::steady_clock::now() + kDefaultTimeLimit;
}

CScriptContext::TeardownLimit::~TeardownLimit()
{
    if (m_outermost)
        t_teardownDeadline.reset();
}

CScriptContext::~CScriptContext()
{
    resetNativeContext();
}

bool CScriptContext::setModule(const std::shared_ptr<CScriptModule>& module)
{
    resetNativeContext();
    m_module = module;
    return createNativeContext();
}

bool CScriptContext::setFunction(const std::shared_ptr<CScriptFunction>& function)
{
    m_function = function;
    if (!m_context && !createNativeContext())
        return false;
    if (!function)
        return true;
    // Preparing clears what an earlier call left on the stack.
    const SharedDeadline shared(clearingDeadline());
    m_prepared = m_context->Prepare(function->function()) == 0;
    return m_prepared;
}

std::chrono::steady_clock::time_point CScriptContext::clearingDeadline() const
{
    // The objects a stopped call left behind are released within what is left of its limit
    // (nothing: their destructors stop at their first line); otherwise their destructors
    // get a limit of their own.
    return m_stopReason ? m_deadline : std::chrono::steady_clock::now() + m_timeLimit;
}

bool CScriptContext::createNativeContext()
{
    if (m_context)
        return false;
    asIScriptEngine* engine = nullptr;
    if (std::shared_ptr<CScriptModule> module = m_module.lock()) {
        if (!module->nativeModule())
            return false;
        engine = module->nativeModule()->GetEngine();
    } else {
        if (!m_function || !m_function->function())
            return false;
        engine = m_function->function()->GetEngine();
    }
    if (!engine)
        return false;
    m_context = engine->CreateContext();
    if (!m_context)
        return false;
    m_context->SetLineCallback(asMETHOD(CScriptContext, lineCallback), this, asCALL_THISCALL);
    m_context->SetExceptionCallback(asMETHOD(CScriptContext, exceptionCallback), this, asCALL_THISCALL);
    return true;
}

void CScriptContext::resetNativeContext()
{
    if (m_context) {
        const SharedDeadline shared(clearingDeadline());
        m_context->Release();
        m_context = nullptr;
    }
}

bool CScriptContext::execute()
{
    if (!m_context || !m_function || !m_prepared)
        return false;
    m_exceptionLogged = false;
    m_stopReason = nullptr;
    m_deadline = std::chrono::steady_clock::now() + m_timeLimit;
    int result = 0;
    const uint64_t stoppedBefore = t_engineContextsStopped;
    {
        // Script code the library runs for this call on a context of the engine's (a
        // destructor it cannot run nested here) ends within the call's limit as well.
        const SharedDeadline shared(m_deadline);
        result = m_context->Execute();
    }
    // A call whose locals' destructors were stopped at its limit did not finish, even when
    // the library lets the call return its value after them.
    const bool destructorStopped = t_engineContextsStopped != stoppedBefore;
    if (result == asEXECUTION_FINISHED && !m_stopReason && !destructorStopped)
        return true;
    if (result == asEXECUTION_FINISHED) {
        if (m_stopReason)
            printException();
        return false;
    }
    if (result == asEXECUTION_ABORTED && m_stopReason) {
        printException();
        return false;
    }
    if (result == asEXECUTION_EXCEPTION && !m_exceptionLogged)
        printException();
    return false;
}

void CScriptContext::printException()
{
    m_exceptionLogged = true;
    const CString declaration = m_function ? m_function->declaration() : CString();
    const CString module = m_function ? m_function->moduleName() : CString();
    CString section = m_function ? m_function->sectionName() : CString();
    int line = 0;
    CString text;
    if (m_context && m_stopReason) {
        // A call this host stopped: the place is where the script stood when it was aborted.
        line = m_stopLine;
        if (!m_stopSection.isEmpty())
            section = m_stopSection;
        text = CString(m_stopReason);
    } else if (m_context) {
        const char* exceptionSection = nullptr;
        line = m_context->GetExceptionLineNumber(nullptr, &exceptionSection);
        // The section where the script stopped, which may be another than the function's.
        if (exceptionSection)
            section = CString(exceptionSection);
        text = CString(m_context->GetExceptionString());
    }
    Logger() << "func: " << declaration;
    Logger() << "modl: " << module;
    Logger() << "sect: " << section;
    Logger() << "line: " << CString(line);
    Logger() << "desc: " << text;
}

void CScriptContext::lineCallback(asIScriptContext* context)
{
    if (!context)
        return;
    // A stopped call stops on every line: the destructors that run as the abort clears its
    // stack (of its locals, of what they make in turn) run nested on this context, and are
    // held to the call's limit, not let run for ever.
    if (m_stopReason) {
        context->Abort();
        return;
    }
    if (std::chrono::steady_clock::now() > m_deadline)
        m_stopReason = kTimeLimitText;
    else if (objectLimitReached(context))
        m_stopReason = kObjectLimitText;
    else
        return;
    // The script library takes no exception from a line callback: the call is aborted
    // here, and execute() reports it as the script exception it stands for. No catch block
    // of the script sees it, so a runaway loop cannot go on and the objects it made go.
    const char* section = nullptr;
    m_stopLine = context->GetLineNumber(0, nullptr, &section);
    m_stopSection = section ? CString(section) : CString();
    context->Abort();
}

bool CScriptContext::objectLimitReached(asIScriptContext* context)
{
    asIScriptFunction* function = context->GetFunction(0);
    asIScriptModule* module = function ? function->GetModule() : nullptr;
    if (!module)
        return false;
    if (module != m_watchedModule) {
        m_watchedModule = module;
        m_watchedClasses.clear();
        for (asUINT i = 0; i < module->GetObjectTypeCount(); ++i) {
            asITypeInfo* type = module->GetObjectTypeByIndex(i);
            if (type && (type->GetFlags() & asOBJ_SCRIPT_OBJECT))
                m_watchedClasses.push_back(type);
        }
    }
    for (asITypeInfo* type : m_watchedClasses) {
        // The library gives a type's reference count only as the result of AddRef.
        const int references = type->AddRef();
        type->Release();
        if (references > kMaxLiveObjectsPerClass)
            return true;
    }
    return false;
}

void CScriptContext::exceptionCallback(asIScriptContext*)
{
    printException();
}

bool CScriptContext::setArg(size_t index, unsigned char value)
{
    return m_context && m_context->SetArgByte(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, signed char value)
{
    return m_context && m_context->SetArgByte(asUINT(index), asBYTE(value)) == 0;
}
bool CScriptContext::setArg(size_t index, unsigned short value)
{
    return m_context && m_context->SetArgWord(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, short value)
{
    return m_context && m_context->SetArgWord(asUINT(index), asWORD(value)) == 0;
}
bool CScriptContext::setArg(size_t index, unsigned int value)
{
    return m_context && m_context->SetArgDWord(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, int value)
{
    return m_context && m_context->SetArgDWord(asUINT(index), asDWORD(value)) == 0;
}
bool CScriptContext::setArg(size_t index, uint64_t value)
{
    return m_context && m_context->SetArgQWord(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, int64_t value)
{
    return m_context && m_context->SetArgQWord(asUINT(index), asQWORD(value)) == 0;
}
bool CScriptContext::setArg(size_t index, float value)
{
    return m_context && m_context->SetArgFloat(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, double value)
{
    return m_context && m_context->SetArgDouble(asUINT(index), value) == 0;
}
bool CScriptContext::setArg(size_t index, void* object)
{
    return m_context && m_context->SetArgObject(asUINT(index), object) == 0;
}

void* CScriptContext::returnAddress() const
{
    return m_context ? m_context->GetReturnAddress() : nullptr;
}
void* CScriptContext::addressOfReturnValue() const
{
    return m_context ? m_context->GetAddressOfReturnValue() : nullptr;
}
uint8_t CScriptContext::returnValueByte() const
{
    return m_context ? m_context->GetReturnByte() : 0;
}
uint16_t CScriptContext::returnValueWord() const
{
    return m_context ? m_context->GetReturnWord() : 0;
}
uint32_t CScriptContext::returnValueDWord() const
{
    return m_context ? m_context->GetReturnDWord() : 0;
}
uint64_t CScriptContext::returnValueQWord() const
{
    return m_context ? m_context->GetReturnQWord() : 0;
}
float CScriptContext::returnValueFloat() const
{
    return m_context ? m_context->GetReturnFloat() : 0.0f;
}
double CScriptContext::returnValueDouble() const
{
    return m_context ? m_context->GetReturnDouble() : 0.0;
}

std::shared_ptr<CScriptObject> CScriptContext::returnObject() const
{
    if (!m_context || !m_function || !m_function->function())
        return nullptr;
    const int typeId = m_function->function()->GetReturnTypeId();
    if (!(typeId & (asTYPEID_SCRIPTOBJECT | asTYPEID_APPOBJECT)))
        return nullptr;
    void* address = m_context->GetAddressOfReturnValue();
    if (!address)
        return nullptr;
    // A returned handle is followed to the object it names.
    if (typeId & asTYPEID_OBJHANDLE)
        address = *static_cast<void**>(address);
    if (!address || !(typeId & asTYPEID_SCRIPTOBJECT))
        return nullptr;
    auto object = std::make_shared<CScriptObject>();
    object->setModule(m_module.lock());
    if (!object->makeObjectFromNativePtr(static_cast<asIScriptObject*>(address)))
        return nullptr;
    return object;
}
