#pragma once
// Test helper: GLSL sources that follow the shader system's interface (attributes
// "position", "color", "texCoord"; uniforms "matrixProjection", "matrixModelView"), written
// without precision qualifiers so the reference compiler takes them as GLSL 1.10.

inline const char* const kTestVertexShader = "attribute vec4 position;\n"
                                             "attribute vec4 color;\n"
                                             "attribute vec4 texCoord;\n"
                                             "varying vec4 colorVarying;\n"
                                             "varying vec2 coord;\n"
                                             "uniform mat4 matrixProjection;\n"
                                             "uniform mat4 matrixModelView;\n"
                                             "void main()\n"
                                             "{\n"
                                             "    coord = texCoord.xy;\n"
                                             "    colorVarying = color;\n"
                                             "    gl_Position = matrixProjection * (matrixModelView * position);\n"
                                             "}\n";

// The texture's colours inverted.
inline const char* const kTestInverseShader = "uniform sampler2D tex_sampler;\n"
                                              "varying vec4 colorVarying;\n"
                                              "varying vec2 coord;\n"
                                              "void main()\n"
                                              "{\n"
                                              "    vec4 c = texture2D(tex_sampler, coord);\n"
                                              "    gl_FragColor = vec4(1.0 - c.rgb, c.a) * colorVarying;\n"
                                              "}\n";
