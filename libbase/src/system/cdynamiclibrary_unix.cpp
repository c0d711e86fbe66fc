#include "system/cdynamiclibrary.h"

#include "core/logger.h"
#include "core/logfunction.h"

#include <dlfcn.h>

CDynamicLibrary::CDynamicLibrary(const CString& name)
    : m_name(name)
{
    if (name.isEmpty())
        return;
    m_handle = ::dlopen(name.data(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        Logger() << QR_LOG_FUNCTION << "cannot load" << name << ":"
                 << CString(error ? error : "", -1);
    }
}

CDynamicLibrary::~CDynamicLibrary()
{
    m_procedures.clear();
    if (m_handle)
        ::dlclose(m_handle);
}

void* CDynamicLibrary::loadProcedureAddress(const CString& name)
{
    if (!m_handle || name.isEmpty())
        return nullptr;
    auto it = m_procedures.find(name);
    if (it != m_procedures.end())
        return it->second;
    ::dlerror();
    void* address = ::dlsym(m_handle, name.data());
    if (address)
        m_procedures.emplace(name, address);
    return address;
}
