#include "io/filesystem/cfilesystem.h"

#include <string>

#include "io/cdir.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"

namespace {

// True when following the parts of `relative` ever climbs above its starting folder.
bool leavesRoot(const std::string& relative)
{
    int depth = 0;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

CFileSystem::CFileSystem() = default;

CFileSystem::~CFileSystem() = default;

bool CFileSystem::setPath(const CString& path)
{
    const CFileInfo info(path);
    if (!info.exists() || !info.isDirectory())
        return false;
    m_path = path;
    return true;
}

CString CFileSystem::joined(const CString& relativePath) const
{
    if (leavesRoot(relativePath.toStdString()))
        return CString();
    // Plain concatenation: a "%" in either part stays literal.
    CString result(m_path);
    result += "/";
    result += relativePath;
    return result;
}

std::shared_ptr<CFileInfo> CFileSystem::fileInfo(const CString& relativePath)
{
    return std::make_shared<CFileInfo>(joined(relativePath));
}

std::shared_ptr<CDir> CFileSystem::dir(const CString& relativePath)
{
    return std::make_shared<CDir>(joined(relativePath), CString("*"));
}

std::shared_ptr<CIODevice> CFileSystem::openFile(const CString& relativePath) const
{
    const CString path = joined(relativePath);
    if (path.isEmpty())
        return nullptr;
    auto file = std::make_shared<CFile>(path);
    if (!file->open(CIODevice::ReadOnly))
        return nullptr;
    return file;
}
