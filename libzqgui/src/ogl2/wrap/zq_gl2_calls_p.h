#pragma once
// The backend's short names for the table's entry points; only backend sources include it,
// after checking that the table is filled.

#include "ogl2/wrap/zq_gl2.h"

#define zqActiveTexture ZQ_GL2::functions->zqActiveTexture
#define zqAttachShader ZQ_GL2::functions->zqAttachShader
#define zqBindAttribLocation ZQ_GL2::functions->zqBindAttribLocation
#define zqBindBuffer ZQ_GL2::functions->zqBindBuffer
#define zqBlendFuncSeparate ZQ_GL2::functions->zqBlendFuncSeparate
#define zqBufferData ZQ_GL2::functions->zqBufferData
#define zqCompileShader ZQ_GL2::functions->zqCompileShader
#define zqCreateProgram ZQ_GL2::functions->zqCreateProgram
#define zqCreateShader ZQ_GL2::functions->zqCreateShader
#define zqDeleteBuffers ZQ_GL2::functions->zqDeleteBuffers
#define zqDeleteProgram ZQ_GL2::functions->zqDeleteProgram
#define zqDeleteShader ZQ_GL2::functions->zqDeleteShader
#define zqDisableVertexAttribArray ZQ_GL2::functions->zqDisableVertexAttribArray
#define zqEnableVertexAttribArray ZQ_GL2::functions->zqEnableVertexAttribArray
#define zqGenBuffers ZQ_GL2::functions->zqGenBuffers
#define zqGetProgramiv ZQ_GL2::functions->zqGetProgramiv
#define zqGetProgramInfoLog ZQ_GL2::functions->zqGetProgramInfoLog
#define zqGetShaderiv ZQ_GL2::functions->zqGetShaderiv
#define zqGetShaderInfoLog ZQ_GL2::functions->zqGetShaderInfoLog
#define zqGetUniformLocation ZQ_GL2::functions->zqGetUniformLocation
#define zqLinkProgram ZQ_GL2::functions->zqLinkProgram
#define zqShaderSource ZQ_GL2::functions->zqShaderSource
#define zqUniform1i ZQ_GL2::functions->zqUniform1i
#define zqUniform2f ZQ_GL2::functions->zqUniform2f
#define zqUniform4f ZQ_GL2::functions->zqUniform4f
#define zqUniformMatrix4fv ZQ_GL2::functions->zqUniformMatrix4fv
#define zqUseProgram ZQ_GL2::functions->zqUseProgram
#define zqValidateProgram ZQ_GL2::functions->zqValidateProgram
#define zqVertexAttribPointer ZQ_GL2::functions->zqVertexAttribPointer
#define zqGenFramebuffers ZQ_GL2::functions->zqGenFramebuffers
#define zqDeleteFramebuffers ZQ_GL2::functions->zqDeleteFramebuffers
#define zqBindFramebuffer ZQ_GL2::functions->zqBindFramebuffer
#define zqFramebufferTexture2D ZQ_GL2::functions->zqFramebufferTexture2D
#define zqBindVertexArray ZQ_GL2::functions->zqBindVertexArray
#define zqDeleteVertexArrays ZQ_GL2::functions->zqDeleteVertexArrays
#define zqGenVertexArrays ZQ_GL2::functions->zqGenVertexArrays
#define zqIsVertexArray ZQ_GL2::functions->zqIsVertexArray
