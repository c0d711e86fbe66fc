#include "script/cscriptfunction.h"

#include <angelscript.h>

CString CScriptFunction::name() const
{
    return m_function ? CString(m_function->GetName()) : CString();
}

CString CScriptFunction::declaration() const
{
    return m_function ? CString(m_function->GetDeclaration(true, false, false)) : CString();
}

CString CScriptFunction::moduleName() const
{
    return m_function ? CString(m_function->GetModuleName()) : CString();
}

CString CScriptFunction::sectionName() const
{
    return m_function ? CString(m_function->GetScriptSectionName()) : CString();
}
