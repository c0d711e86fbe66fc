#pragma once
// The private part of CScriptEngine: the AngelScript engine and its message callback.

#include <angelscript.h>

class CScriptEnginePrivate
{
public:
    explicit CScriptEnginePrivate(bool generic);
    ~CScriptEnginePrivate();
    CScriptEnginePrivate(const CScriptEnginePrivate&) = delete;
    CScriptEnginePrivate& operator=(const CScriptEnginePrivate&) = delete;

    void messageCallback(const asSMessageInfo* message);

    asIScriptEngine* m_engine = nullptr;
};
