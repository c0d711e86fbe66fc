#include "io/cfileinfo.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "io/cfilesystemengine.h"

#include <sys/stat.h>

CFileInfo::CFileInfo(const CString& path)
{
    setPath(path);
}

CFileInfo::~CFileInfo() = default;

bool CFileInfo::setPath(const CString& path)
{
    m_absolutePath = CFileSystemEngine::absolutePath(path);
    if (m_absolutePath.length() >= 2 && m_absolutePath.endsWith(CString("/")))
        m_absolutePath.pop_back(1);

    m_size = 0;
    m_modificationTime = 0;
    if (m_absolutePath.isEmpty()) {
        m_dirPath = CString();
        m_fileName = CString();
        m_suffix = CString();
        m_completeSuffix = CString();
        m_baseName = CString();
        m_bExist = m_bDirectory = m_bFile = m_readable = m_writable = false;
        return true;
    }
    gatherFileInfo();
    return true;
}

void CFileInfo::gatherFileInfo()
{
    m_bExist = m_bDirectory = m_bFile = m_readable = m_writable = false;
    m_size = 0;
    m_modificationTime = 0;

    struct stat st {};
    if (!m_absolutePath.startsWith(CString("#")) && ::stat(m_absolutePath.data(), &st) == 0) {
        m_bExist = true;
        m_bFile = S_ISREG(st.st_mode);
        m_bDirectory = S_ISDIR(st.st_mode);
        m_readable = (st.st_mode & S_IRUSR) != 0;
        m_writable = (st.st_mode & S_IWUSR) != 0;
        if (m_bFile) {
            m_size = static_cast<int64_t>(st.st_size);
            m_modificationTime = static_cast<int64_t>(st.st_mtime);
        } else if (m_bDirectory) {
            m_modificationTime = static_cast<int64_t>(st.st_mtime);
        }
        if (!(!m_bExist || (m_bDirectory != m_bFile)))
            triggerAssertion("!m_bExist || (m_bDirectory != m_bFile)", QR_ASSERT_FUNCTION, "src/io/cfileinfo", 218);
    }
    makePath();
}

void CFileInfo::makePath()
{
    const int slash = m_absolutePath.rfind(CString("/"), -1);
    m_baseName = slash < 0 ? m_absolutePath : m_absolutePath.substr(static_cast<size_t>(slash) + 1, -1);

    if (m_bDirectory) {
        m_dirPath = m_absolutePath;
        m_fileName = CString();
        m_suffix = CString();
        m_completeSuffix = CString();
        return;
    }

    m_dirPath = slash <= 0 ? CString() : m_absolutePath.left(static_cast<size_t>(slash));
    const int firstDot = m_baseName.find(CString("."), 0, false);
    if (firstDot < 0) {
        m_fileName = m_baseName;
        m_suffix = CString();
        m_completeSuffix = CString();
        return;
    }
    const int lastDot = m_baseName.rfind(CString("."), -1);
    m_fileName = m_baseName.left(static_cast<size_t>(firstDot));
    m_completeSuffix = m_baseName.substr(static_cast<size_t>(firstDot) + 1, -1);
    m_suffix = m_baseName.substr(static_cast<size_t>(lastDot) + 1, -1);
}
