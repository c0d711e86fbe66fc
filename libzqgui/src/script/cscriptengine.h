#pragma once
// CScriptEngine: the one script host of the process. It owns an AngelScript engine set up
// once at construction (message log, the float callback signature, the string and maths
// types, the toLog function); every part that scripts can reach registers itself with it.

#include "callback/callback.h"

#include <memory>

class asIScriptEngine;
class CScriptEnginePrivate;

class CScriptEngine : public enable_shared_from_this_nothrow<CScriptEngine>
{
public:
    // Which calling convention the registrations use: the library's own choice, or the
    // generic convention even where native calls work (both give scripts the same
    // declarations, so the generic path can be exercised on any build).
    enum class Convention { Library, Generic };

    explicit CScriptEngine(Convention convention = Convention::Library);
    virtual ~CScriptEngine();
    CScriptEngine(const CScriptEngine&) = delete;
    CScriptEngine& operator=(const CScriptEngine&) = delete;

    // Everything happens in the constructor; kept for the callers' start-up sequence.
    void init() {}
    bool initialized() const;
    asIScriptEngine* nativeEngine() const;
    // True when the library was built without native calling conventions.
    bool isUseGeneric() const;

private:
    std::shared_ptr<CScriptEnginePrivate> d;
    bool m_generic;
};
