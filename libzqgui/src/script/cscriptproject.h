#pragma once
// CScriptProject: a named set of AngelScript files listed by the manifest "script.xml" of
// the project's folder, built into one module. CScript is one listed file; CScriptBuilder
// adds every script as a section of the module and builds it.
//
// Projects are read from the program's own resources only: a file system or folder on the
// disk is refused, so no setting or path makes the program run a script from elsewhere.

#include "callback/callback.h"
#include "text/cstring.h"

#include <memory>
#include <vector>

class CFileSystem;
class CScriptEngine;
class CScriptModule;
class CScriptProject;

class CScript : public enable_shared_from_this_nothrow<CScript>
{
public:
    CScript(const std::shared_ptr<CScriptProject>& project, const CString& name, const CString& text);

    CString name() const { return m_name; }
    // The text, read from the file first while it is empty.
    CString text();
    void setFileName(const CString& fileName) { m_fileName = fileName; }
    CString fileName() const { return m_fileName; }
    void loadScript();

private:
    std::weak_ptr<CScriptProject> m_project;
    CString m_name;
    CString m_text;
    CString m_fileName;
};

class CScriptProject : public enable_shared_from_this_nothrow<CScriptProject>
{
public:
    CScriptProject();
    ~CScriptProject();

    void init(const std::shared_ptr<CScriptEngine>& engine) { m_engine = engine; }
    std::shared_ptr<CScriptEngine> engine() const { return m_engine.lock(); }
    CString name() const { return m_name; }
    CString path() const { return m_path; }
    std::shared_ptr<CFileSystem> fileSystem() const { return m_fileSystem; }

    // Stores `path`; a resource folder ("#/..." or ":/...") becomes the project's file system.
    // A folder on the disk gives no file system.
    void setPathToProject(const CString& path);
    // Reads the manifest of the project folder `path` in `fs`, which must be the program's
    // resources (CScriptResourceFileSystem); any other file system is refused.
    bool load(std::shared_ptr<CFileSystem> fs, const CString& path);

    std::shared_ptr<CScript> createScript(const CString& name, const CString& text);
    bool existScriptWithName(const CString& name) const;
    size_t numScripts() const { return m_scripts.size(); }
    std::shared_ptr<CScript> scriptByOrd(size_t index) const;
    std::shared_ptr<CScript> scriptByName(const CString& name) const;

    // The module, made and built on the first call; empty when the build fails.
    std::shared_ptr<CScriptModule> makeModule();
    std::shared_ptr<CScriptModule> module() const { return m_module; }

private:
    std::weak_ptr<CScriptEngine> m_engine;
    std::shared_ptr<CScriptModule> m_module;
    CString m_name;
    CString m_path;
    std::shared_ptr<CFileSystem> m_fileSystem;
    std::vector<std::shared_ptr<CScript>> m_scripts;
};

class CScriptBuilder
{
public:
    bool makeProject(const std::shared_ptr<CScriptProject>& project);
    bool buildScript(const std::shared_ptr<CScript>& script);
    bool processScriptSection(const CString& name, const CString& text);

private:
    std::shared_ptr<CScriptModule> m_module;
    CString m_lastSection;
};
