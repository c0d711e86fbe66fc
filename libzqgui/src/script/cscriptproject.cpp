#include "script/cscriptproject.h"

#include "core/cbytearray.h"
#include "io/ciodevice.h"
#include "script/cscriptengine.h"
#include "script/cscriptmodule.h"
#include "script/cscriptresourcefilesystem.h"
#include "text/xmlparse.h"

#include <angelscript.h>
#include <tinyxml.h>

namespace {

CString readWhole(const std::shared_ptr<CIODevice>& device)
{
    const CByteArray bytes = device->readAll();
    device->close();
    if (bytes.getSize() == 0)
        return CString();
    return CString(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()));
}

bool isResourceFileSystem(const std::shared_ptr<CFileSystem>& fs)
{
    return dynamic_cast<CScriptResourceFileSystem*>(fs.get()) != nullptr;
}

} // namespace

CScript::CScript(const std::shared_ptr<CScriptProject>& project, const CString& name, const CString& text)
    : m_project(project), m_name(name), m_text(text)
{
}

CString CScript::text()
{
    if (m_text.isEmpty())
        loadScript();
    return m_text;
}

void CScript::loadScript()
{
    if (!m_text.isEmpty() || m_fileName.isEmpty())
        return;
    std::shared_ptr<CScriptProject> project = m_project.lock();
    if (!project)
        return;
    std::shared_ptr<CFileSystem> fs = project->fileSystem();
    if (!isResourceFileSystem(fs))
        return;
    if (std::shared_ptr<CIODevice> device = fs->openFile(m_fileName))
        m_text = readWhole(device);
}

CScriptProject::CScriptProject() = default;
CScriptProject::~CScriptProject() = default;

void CScriptProject::setPathToProject(const CString& path)
{
    m_path = path;
    auto fs = std::make_shared<CScriptResourceFileSystem>();
    if (fs->setPath(path))
        m_fileSystem = fs;
}

bool CScriptProject::load(std::shared_ptr<CFileSystem> fs, const CString& path)
{
    if (!fs || !isResourceFileSystem(fs))
        return false;
    std::shared_ptr<CIODevice> device = fs->openFile(path + "/script.xml");
    if (!device)
        return false;
    m_fileSystem = fs;
    const CByteArray bytes = device->readAll();
    device->close();
    if (bytes.getSize() == 0)
        return false;
    TiXmlDocument document;
    parseXmlText(document, bytes.getData(), bytes.getSize());
    if (document.Error())
        return false;
    const TiXmlNode* node = document.FirstChild();
    if (node && node->Type() == TiXmlNode::TINYXML_DECLARATION)
        node = node->NextSibling();
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT || std::string(node->Value()) != "project")
        return false;
    const TiXmlElement* project = node->ToElement();
    const char* name = project->Attribute("name");
    m_name = CString(name);
    for (const TiXmlNode* child = project->FirstChild(); child; child = child->NextSibling()) {
        if (child->Type() != TiXmlNode::TINYXML_ELEMENT || std::string(child->Value()) != "file")
            continue;
        const CString fileName(child->ToElement()->Attribute("name"));
        if (std::shared_ptr<CScript> script = createScript(fileName, CString()))
            script->setFileName(path + "/" + fileName);
    }
    return true;
}

std::shared_ptr<CScript> CScriptProject::createScript(const CString& name, const CString& text)
{
    if (name.isEmpty() || existScriptWithName(name))
        return nullptr;
    auto script = std::make_shared<CScript>(shared_from_this_nothrow(), name, text);
    m_scripts.push_back(script);
    return script;
}

bool CScriptProject::existScriptWithName(const CString& name) const
{
    return scriptByName(name) != nullptr;
}

std::shared_ptr<CScript> CScriptProject::scriptByOrd(size_t index) const
{
    return index < m_scripts.size() ? m_scripts[index] : nullptr;
}

std::shared_ptr<CScript> CScriptProject::scriptByName(const CString& name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const std::shared_ptr<CScript>& script : m_scripts)
        if (script->name() == name)
            return script;
    return nullptr;
}

std::shared_ptr<CScriptModule> CScriptProject::makeModule()
{
    if (m_module)
        return m_module;
    m_module = std::make_shared<CScriptModule>();
    m_module->init(shared_from_this_nothrow());
    CScriptBuilder builder;
    if (!builder.makeProject(shared_from_this_nothrow())) {
        m_module.reset();
        return nullptr;
    }
    return m_module;
}

bool CScriptBuilder::makeProject(const std::shared_ptr<CScriptProject>& project)
{
    if (!project)
        return false;
    m_module = project->module();
    if (!m_module || !m_module->makeNativeModule())
        return false;
    for (size_t i = 0; i < project->numScripts(); ++i) {
        std::shared_ptr<CScript> script = project->scriptByOrd(i);
        if (script && !buildScript(script))
            return false;
    }
    return m_module->nativeModule()->Build() == 0;
}

bool CScriptBuilder::buildScript(const std::shared_ptr<CScript>& script)
{
    return script && processScriptSection(script->name(), script->text());
}

bool CScriptBuilder::processScriptSection(const CString& name, const CString& text)
{
    if (!m_module || !m_module->nativeModule() || text.isEmpty())
        return false;
    m_lastSection = text;
    asIScriptModule* module = m_module->nativeModule();
    module->GetEngine()->SetEngineProperty(asEP_COPY_SCRIPT_SECTIONS, true);
    return module->AddScriptSection(name.toStdString().c_str(), text.data(), text.dataSize(), 0) == 0;
}
