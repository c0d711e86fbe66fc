#include "io/cdir.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/assertfunction.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

CDir::CDir(const CString& path, const CString& mask)
    : m_mask(mask.isEmpty() ? CString("*") : mask)
{
    setPath(path);
}

CDir::~CDir() = default;

void CDir::setPath(const CString& path)
{
    m_path = CFileSystemEngine::absolutePath(path);
    clearFileList();
}

void CDir::setMask(const CString& mask)
{
    m_mask = mask.isEmpty() ? CString("*") : mask;
    clearFileList();
}

bool CDir::exists() const
{
    if (m_path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(m_path.data(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CDir::updateFileList()
{
    m_files.clear();
    m_listed = true;
    if (m_path.isEmpty())
        return;

    DIR* dir = ::opendir(m_path.data());
    if (!dir) {
        const int err = errno;
        Logger() << QR_LOG_FUNCTION << "opendir() failed for " << m_path << ":"
                 << CString(strerror(err), -1);
        return;
    }
    const std::string mask = m_mask.toStdString();
    while (struct dirent* entry = ::readdir(dir)) {
        if (::fnmatch(mask.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PATHNAME | FNM_NOESCAPE) == 0)
            m_files.push_back(CString(entry->d_name, -1));
    }
    ::closedir(dir);
}

size_t CDir::count()
{
    if (!m_listed)
        updateFileList();
    return m_files.size();
}

void CDir::refresh()
{
    m_listed = false;
    updateFileList();
}

CString CDir::operator[](size_t pos)
{
    if (!(pos < m_files.size())) {
        triggerAssertion("pos < m_files.size()", QR_ASSERT_FUNCTION, "src/io/cdir", 121);
        return CString();
    }
    return m_files[pos];
}

CStringList CDir::fileList(bool withPath, bool skipDots)
{
    if (!m_listed)
        updateFileList();
    CStringList result;
    const CString prefix = m_path.endsWith(CString("/")) ? m_path : m_path + CString("/");
    for (const CString& name : m_files) {
        if (skipDots && (name == CString(".") || name == CString("..")))
            continue;
        result.push_back(withPath ? prefix + name : name);
    }
    return result;
}

bool CDir::mkdir(const CString& path)
{
    m_lastError = CFileSystemEngine::createDirectory(path.isEmpty() ? m_path : path, false);
    return m_lastError.code() == 0;
}

bool CDir::mkpath(const CString& path)
{
    m_lastError = CFileSystemEngine::createDirectory(path.isEmpty() ? m_path : path, true);
    return m_lastError.code() == 0;
}

bool CDir::rmdir(const CString& path)
{
    m_lastError = CFileSystemEngine::removeDirectory(path.isEmpty() ? m_path : path);
    return m_lastError.code() == 0;
}

void CDir::clearFileList()
{
    m_files.clear();
    m_listed = false;
}
