#pragma once
// The OpenGL 2 entry points that the backend calls through a table (shaders, buffer
// objects, frame buffers, vertex-array objects), and the error check that brackets every
// GL call of the backend.

#include "text/cstring.h"

#include <qopengl.h>

struct ZQ_GL2_FUNCTIONS
{
    void (*zqActiveTexture)(GLenum texture);
    void (*zqAttachShader)(GLuint program, GLuint shader);
    void (*zqBindAttribLocation)(GLuint program, GLuint index, const GLchar* name);
    void (*zqBindBuffer)(GLenum target, GLuint buffer);
    void (*zqBlendFuncSeparate)(GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha);
    void (*zqBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    void (*zqCompileShader)(GLuint shader);
    GLuint (*zqCreateProgram)();
    GLuint (*zqCreateShader)(GLenum type);
    void (*zqDeleteBuffers)(GLsizei n, const GLuint* buffers);
    void (*zqDeleteProgram)(GLuint program);
    void (*zqDeleteShader)(GLuint shader);
    void (*zqDisableVertexAttribArray)(GLuint index);
    void (*zqEnableVertexAttribArray)(GLuint index);
    void (*zqGenBuffers)(GLsizei n, GLuint* buffers);
    void (*zqGetProgramiv)(GLuint program, GLenum pname, GLint* params);
    void (*zqGetProgramInfoLog)(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog);
    void (*zqGetShaderiv)(GLuint shader, GLenum pname, GLint* params);
    void (*zqGetShaderInfoLog)(GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog);
    GLint (*zqGetUniformLocation)(GLuint program, const GLchar* name);
    void (*zqLinkProgram)(GLuint program);
    void (*zqShaderSource)(GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length);
    void (*zqUniform1i)(GLint location, GLint v0);
    void (*zqUniform2f)(GLint location, GLfloat v0, GLfloat v1);
    void (*zqUniform4f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
    void (*zqUniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value);
    void (*zqUseProgram)(GLuint program);
    void (*zqValidateProgram)(GLuint program);
    void (*zqVertexAttribPointer)(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                  const void* pointer);
    void (*zqGenFramebuffers)(GLsizei n, GLuint* framebuffers);
    void (*zqDeleteFramebuffers)(GLsizei n, const GLuint* framebuffers);
    void (*zqBindFramebuffer)(GLenum target, GLuint framebuffer);
    void (*zqFramebufferTexture2D)(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level);
    void (*zqBindVertexArray)(GLuint array);
    void (*zqDeleteVertexArrays)(GLsizei n, const GLuint* arrays);
    void (*zqGenVertexArrays)(GLsizei n, GLuint* arrays);
    GLboolean (*zqIsVertexArray)(GLuint array);
};

class ZQ_GL2
{
public:
    // Null until the first successful zq_gl2_setupBinds; then the same table for the
    // life of the process.
    static ZQ_GL2_FUNCTIONS* functions;

    // Whether the host's GL is reachable: true while a Qt GL context is current.
    static bool loadLibrary();
    // The named function of the current Qt GL context, or null (empty name, no context).
    static void* getProcAddress(const CString& name);
    static void unloadLibrary();

    static constexpr int kEntryCount = 37;
};

// Fills the table once from the current GL context. Returns whether the table is ready;
// it stays unpublished (and is tried again on the next call) while no context is current
// or an entry cannot be found.
bool zq_gl2_setupBinds();

// Logs one line "<message> : <code in hex>" when a GL error other than
// GL_INVALID_FRAMEBUFFER_OPERATION is pending. Consumes one error code.
void checkGlError(const CString& message);
// The same, composing "<function><what><call>at line<line>" only when an error is found;
// true when it logged one.
bool checkGlErrorAt(const char* function, const char* what, const char* call, int line);

// Brackets one GL statement with the two error checks.
#define ZQ_GL_CHECKED(statement)                                                              \
    do {                                                                                      \
        checkGlErrorAt(__PRETTY_FUNCTION__, "GL error prior to calling", #statement, __LINE__); \
        statement;                                                                            \
        checkGlErrorAt(__PRETTY_FUNCTION__, "Error calling GL function", #statement, __LINE__); \
    } while (0)

// After a draw or a clear: logs a pending error as checkGlErrorAt does, and also
// GL_INVALID_FRAMEBUFFER_OPERATION, which there means that the bound frame buffer cannot be
// drawn into. True when it logged one.
bool checkDrawErrorAt(const char* function, const char* call, int line);

// ZQ_GL_CHECKED that also sets the bool `failed` when the statement itself raised a GL
// error, for calls whose failure the caller must report.
#define ZQ_GL_CHECKED_FAILED(failed, statement)                                                           \
    do {                                                                                                  \
        checkGlErrorAt(__PRETTY_FUNCTION__, "GL error prior to calling", #statement, __LINE__);           \
        statement;                                                                                        \
        if (checkGlErrorAt(__PRETTY_FUNCTION__, "Error calling GL function", #statement, __LINE__))       \
            (failed) = true;                                                                              \
    } while (0)
