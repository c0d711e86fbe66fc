#include "script/cscriptengine.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/logfunction.h"
#include "script/cscriptbind.h"
#include "script/cscriptcontext.h"
#include "script/cscriptengine_p.h"
#include "script/cscriptmath.h"
#include "script/cscriptstring.h"

#include <cstring>
#include <vector>

namespace {

// AngelScript engines are never shut down: modules and objects made in them stay valid until
// the process ends. They are kept reachable here for that whole time.
std::vector<asIScriptEngine*>& retainedEngines()
{
    static auto* engines = new std::vector<asIScriptEngine*>();
    return *engines;
}

// Nested script calls one execution may hold; deeper recursion raises "Stack overflow".
constexpr asPWORD kMaxScriptCallDepth = 1000;

void scriptToLog(const CString& text)
{
    Logger() << "angelScript:" << text;
}

} // namespace

void scriptbind::setScriptException(const char* text)
{
    if (asIScriptContext* context = asGetActiveContext())
        context->SetException(text);
}

CScriptEnginePrivate::CScriptEnginePrivate(bool generic)
{
    m_engine = asCreateScriptEngine(ANGELSCRIPT_VERSION);
    if (!m_engine)
        return;
    retainedEngines().push_back(m_engine);
    // Runaway recursion ends with a script exception instead of growing the script stack
    // without end.
    m_engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, kMaxScriptCallDepth);
    CScriptContext::limitEngineContexts(m_engine);
    m_engine->SetMessageCallback(asMETHOD(CScriptEnginePrivate, messageCallback), this, asCALL_THISCALL);
    const int r = m_engine->RegisterFuncdef("void Callback_float(float)");
    if (r < asSUCCESS)
        triggerAssertion("r >= asSUCCESS", QR_ASSERT_FUNCTION, "src/script/cscriptengine",
                         __LINE__);
    if (generic) {
        registerScriptStringGeneric(m_engine);
        registerScriptMathGeneric(m_engine);
    } else {
        registerScriptString(m_engine);
        registerScriptMath(m_engine);
    }
    m_engine->RegisterGlobalFunction("void toLog(const CString &in)", QRAS_CDECL(generic, scriptToLog));
}

CScriptEnginePrivate::~CScriptEnginePrivate()
{
    if (!m_engine)
        return;
    {
        // The destructors of what the collector frees share one limit.
        CScriptContext::TeardownLimit limit;
        m_engine->GarbageCollect(asGC_FULL_CYCLE, 1);
    }
    // The message callback points at this object, which is going.
    m_engine->ClearMessageCallback();
}

void CScriptEnginePrivate::messageCallback(const asSMessageInfo* message)
{
    if (!message)
        return;
    CString kind;
    if (message->type == asMSGTYPE_ERROR)
        kind = "Error";
    else if (message->type == asMSGTYPE_WARNING)
        kind = "Warning";
    else if (message->type == asMSGTYPE_INFORMATION)
        kind = "Information";
    const CString detail = CString(" in section '%1' (%2, %3): %4")
                               .arg(CString(message->section))
                               .arg(CString(message->row))
                               .arg(CString(message->col))
                               .arg(CString(message->message));
    Logger() << QR_LOG_FUNCTION << kind + detail;
}

CScriptEngine::CScriptEngine(Convention convention)
    : m_generic(convention == Convention::Generic || std::strstr(asGetLibraryOptions(), "AS_MAX_PORTABILITY"))
{
    d = std::make_shared<CScriptEnginePrivate>(m_generic);
}

CScriptEngine::~CScriptEngine() = default;

bool CScriptEngine::initialized() const
{
    return d->m_engine != nullptr;
}

asIScriptEngine* CScriptEngine::nativeEngine() const
{
    return d->m_engine;
}

bool CScriptEngine::isUseGeneric() const
{
    return m_generic;
}
