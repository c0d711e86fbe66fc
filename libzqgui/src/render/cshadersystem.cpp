#include "render/cshadersystem.h"

#include "render/cgraphiccontext.h"

bool CShaderSystem::addShader(const CString& name, const CString& vertexShader, const CString& fragmentShader)
{
    if (name.isEmpty())
        return false;
    m_shaders[name.hash()] = SHADER {name, vertexShader, fragmentShader, CGlProgram()};
    return true;
}

void CShaderSystem::removeShader(const CString& name)
{
    if (!name.isEmpty())
        removeShader(name.hash());
}

void CShaderSystem::removeShader(uint32_t hash) { m_shaders.erase(hash); }
bool CShaderSystem::existShader(uint32_t hash) const { return m_shaders.count(hash) != 0; }
bool CShaderSystem::existShader(const CString& name) const { return !name.isEmpty() && existShader(name.hash()); }

CGlProgram CShaderSystem::shaderProgram(CGraphicContext& context, const CString& name)
{
    return name.isEmpty() ? CGlProgram() : shaderProgram(context, name.hash());
}

CGlProgram CShaderSystem::shaderProgram(CGraphicContext& context, uint32_t hash)
{
    auto found = m_shaders.find(hash);
    if (found == m_shaders.end())
        return CGlProgram();
    // A failed build leaves the entry empty, so the next request tries again.
    if (!found->second.program.isValid())
        found->second.program = makeShader(context, found->second);
    return found->second.program;
}

CGlProgram CShaderSystem::makeShader(CGraphicContext& context, const SHADER& shader)
{
    if (!context.isValid())
        return CGlProgram();
    CGlProgram program(context);
    // A shader that does not compile is left out of the program, and GL links a program
    // without a fragment shader all the same: a failed compilation must fail the build.
    if (!program.loadShaderFromString(CGlProgram::stVertex, shader.vertexShader)
        || !program.loadShaderFromString(CGlProgram::stFragment, shader.fragmentShader))
        return CGlProgram();
    program.addAttribute("position");
    program.addAttribute("color");
    program.addAttribute("texCoord");
    if (!program.link())
        return CGlProgram();
    program.addUniform("matrixProjection");
    program.addUniform("matrixModelView");
    return program;
}

void CShaderSystem::onResetAllObjects()
{
    for (auto& [hash, shader] : m_shaders)
        shader.program = CGlProgram();
}
