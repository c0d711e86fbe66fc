#pragma once
// CGlProgramProvider_OGL2: an OpenGL 2 shader program. Uniforms are set by name at any time
// without touching GL; startDrawing, called just before each draw, makes the program
// current when needed and sends only the values that changed since they were last sent.

#include "render/cgraphiccontextprovider.h"

#include <map>
#include <utility>
#include <vector>

class CGlProgramProvider_OGL2 : public CGlProgramProvider
{
public:
    static constexpr uint32_t kNoProgram = 0xFFFFFFFFu;

    explicit CGlProgramProvider_OGL2(const std::shared_ptr<CGraphicContextProvider>& gcProvider);
    ~CGlProgramProvider_OGL2() override;

    void forget() override;
    bool loadShader(CGlProgram::ShaderType type, const CString& text) override;
    bool link() override;
    bool validateProgram() override;
    void use() override {}
    void unuse() override { m_inUse = false; }
    void addAttribute(const CString& name) override;
    int attributeLocation(const CString& name) override;
    void addUniform(const CString& name) override;
    int uniformLocation(const CString& name) override;
    void setUniform(const CString& name, const CMatrix4f& matrix, bool transpose) override;
    void setUniform(const CString& name, int value) override;
    void setUniform(const CString& name, const CVector4<float>& value) override;
    void setUniform(const CString& name, const CVector2<float>& value) override;

    void startDrawing();
    // Makes precision qualifiers harmless for desktop GLSL 1.10/1.20 by defining them away
    // right after the version line; other sources are left as they are.
    static void prepareShaderText(CString& text, bool desktopGl);

    uint32_t programName() const { return m_program; }

private:
    bool hasProgram() const;

    std::weak_ptr<CGraphicContextProvider> m_gcProvider;
    uint32_t m_program = kNoProgram;
    std::vector<uint32_t> m_shaders;
    std::vector<CString> m_attributeNames;
    std::map<CString, int> m_attributes;
    std::map<CString, int> m_uniforms;
    std::map<int, std::pair<CMatrix4f, bool>> m_appliedMatrices, m_pendingMatrices;
    std::map<int, int> m_appliedInts, m_pendingInts;
    std::map<int, CVector4<float>> m_appliedVec4, m_pendingVec4;
    std::map<int, CVector2<float>> m_appliedVec2, m_pendingVec2;
    int m_customAttributes = 0;
    bool m_inUse = false;
};
