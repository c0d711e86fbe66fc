#pragma once
// A shared library loaded by name, with its procedure addresses looked up once and kept.

#include "text/cstring.h"

#include <map>

class CDynamicLibrary
{
public:
    explicit CDynamicLibrary(const CString& name);
    ~CDynamicLibrary();

    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // Null when the library is not loaded or has no such symbol.
    void* loadProcedureAddress(const CString& name);

private:
    std::map<CString, void*> m_procedures;
    CString m_name;
    void* m_handle = nullptr;
};
