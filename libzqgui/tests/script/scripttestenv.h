#pragma once
// Script-test helpers: a host with its engine and a project whose module is built from
// source text given by the test, and calls of global functions returning an int.

#include "script/cscriptcontext.h"
#include "script/cscriptengine.h"
#include "script/cscriptmodule.h"
#include "script/cscriptproject.h"

#include <angelscript.h>

#include <memory>
#include <string>

struct ScriptHost
{
    explicit ScriptHost(CScriptEngine::Convention convention = CScriptEngine::Convention::Library)
        : engine(std::make_shared<CScriptEngine>(convention))
    {
    }

    // Builds `source` as the one section `section` of a new project (a project made in code
    // has no name, so one engine holds one such module); null on failure.
    std::shared_ptr<CScriptModule> build(const std::string& source, const std::string& section = "main")
    {
        project = std::make_shared<CScriptProject>();
        project->init(engine);
        project->createScript(CString(section), CString(source));
        return project->makeModule();
    }

    // Runs the global function `declaration` (returning int); `ok` tells whether it finished.
    int callInt(const std::shared_ptr<CScriptModule>& module, const char* declaration, bool* ok = nullptr)
    {
        std::shared_ptr<CScriptFunction> function = module->functionByDeclaration(CString(declaration));
        std::shared_ptr<CScriptContext> context = module->makeContextForFunction(function);
        const bool finished = context && context->execute();
        if (ok)
            *ok = finished;
        return finished ? int(context->returnValueDWord()) : 0;
    }

    bool callVoid(const std::shared_ptr<CScriptModule>& module, const char* name)
    {
        return module->callFunctionByName(name);
    }

    std::shared_ptr<CScriptEngine> engine;
    std::shared_ptr<CScriptProject> project;

};
