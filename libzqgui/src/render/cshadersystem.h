#pragma once
// CShaderSystem: named GLSL programs, registered as sources and compiled and linked in a
// graphic context at their first use. A plain value: copies share the built programs.
// Every program follows one interface: the vertex attributes "position", "color" and
// "texCoord" and the uniforms "matrixProjection" and "matrixModelView".

#include "render/cgpuobjects.h"
#include "text/cstring.h"

#include <map>

class CGraphicContext;

class CShaderSystem
{
public:
    struct SHADER
    {
        CString name;
        CString vertexShader;
        CString fragmentShader;
        CGlProgram program;
    };

    CShaderSystem() = default;

    bool empty() const { return m_shaders.empty(); }
    bool addShader(const CString& name, const CString& vertexShader, const CString& fragmentShader);
    void removeShader(const CString& name);
    void removeShader(uint32_t hash);
    bool existShader(uint32_t hash) const;
    bool existShader(const CString& name) const;
    CGlProgram shaderProgram(CGraphicContext& context, const CString& name);
    CGlProgram shaderProgram(CGraphicContext& context, uint32_t hash);
    static CGlProgram makeShader(CGraphicContext& context, const SHADER& shader);
    void onResetAllObjects();

private:
    std::map<uint32_t, SHADER> m_shaders;
};
