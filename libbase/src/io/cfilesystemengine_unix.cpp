#include "io/cfilesystemengine.h"

#include "core/logger.h"
#include "core/assertfunction.h"
#include "text/cstringlist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSourcePath = "src/io/cfilesystemengine_unix";

CString currentFolder()
{
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return CString();
    CString result(cwd, -1);
    free(cwd);
    return result;
}

} // namespace

CFileSystemEngine::FileSystemError::FileSystemError(int code)
    : m_code(code)
{
    if (code != 0)
        m_text = CString(strerror(code), -1);
}

CString CFileSystemEngine::absolutePath(const CString& relativePath)
{
    if (relativePath.isEmpty())
        return CString();
    if (relativePath.startsWith(CString("#")))
        return relativePath;

    // A relative path is rooted at the current folder before anything else, so "./sub" and
    // "../new" name the folders the system means by them (callers create what they get
    // back). Without a current folder there is nothing to root it at.
    CString path = relativePath;
    if (!path.startsWith(CString("/"))) {
        const CString base = currentFolder();
        if (base.isEmpty())
            return CString();
        path = base.endsWith(CString("/")) ? base + path : base + CString("/") + path;
    }

    // The system allocates the result, so resolved paths of any length fit.
    if (char* resolved = realpath(path.data(), nullptr)) {
        CString result(resolved, -1);
        free(resolved);
        return result;
    }

    // The path (or a part of it) does not exist: normalise it as text.
    const CStringList parts = CStringList::splitString(path, CString("/"), true, true);
    std::vector<CString> resultStack;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CString& part = parts[i];
        if (part.isEmpty() || part == CString("."))
            continue;
        if (part == CString("..")) {
            if (resultStack.empty()) {
                triggerAssertion_x("!resultStack.empty()",
                                   CString("resultStack was exhausted prematurely when parsing ") + relativePath,
                                   QR_ASSERT_FUNCTION, kSourcePath, 118);
                return CString();
            }
            resultStack.pop_back();
            continue;
        }
        resultStack.push_back(part);
    }

    CString result("/");
    for (const CString& part : resultStack) {
        result += part;
        result += "/";
    }
    if (!relativePath.endsWith(CString("/")) && result.length() > 1)
        result.pop_back(1);
    return result;
}

CFileSystemEngine::FileSystemError CFileSystemEngine::createDirectory(const CString& path, bool withParents)
{
    // An empty path names no folder (it is what a refused path turns into).
    if (path.isEmpty())
        return FileSystemError(ENOENT);
    if (!withParents) {
        const CString target = absolutePath(path);
        if (target.isEmpty())
            return FileSystemError(ENOENT);
        if (::mkdir(target.data(), 0777) != 0)
            return FileSystemError(errno);
        return FileSystemError(0);
    }

    // Relative paths are taken from the current folder, not from the root.
    CString full = path;
    if (!full.startsWith(CString("/"))) {
        const CString base = currentFolder();
        if (base.isEmpty())
            return FileSystemError(ENOENT);
        full = base + CString("/") + path;
    }

    const CStringList parts = CStringList::splitString(full, CString("/"), true, true);
    std::vector<CString> stack;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CString& part = parts[i];
        if (part.isEmpty() || part == CString("."))
            continue;
        if (part == CString("..") && !stack.empty() && stack.back() != CString(".."))
            stack.pop_back();
        else
            stack.push_back(part);
    }

    std::string prefix = "/";
    for (const CString& part : stack) {
        prefix += part.toStdString();
        prefix += "/";
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0) {
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                return FileSystemError(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return FileSystemError(ENOTDIR);
    }
    return FileSystemError(0);
}

CFileSystemEngine::FileSystemError CFileSystemEngine::removeDirectory(const CString& path)
{
    if (::rmdir(path.isEmpty() ? "" : path.data()) != 0)
        return FileSystemError(errno);
    return FileSystemError(0);
}

CString CFileSystemEngine::pathToTmpFolder()
{
    const char* tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
        return CString("/tmp/");
    return CString(tmp, -1);
}

CString CFileSystemEngine::nativeSeparator()
{
    return CString("/");
}

CString CFileSystemEngine::toNativeSeparator(const CString& path)
{
    return path;
}

CString CFileSystemEngine::fromNativeSeparator(const CString& path)
{
    return path;
}

size_t CFileSystemEngine::nameLimit(const CString& folder)
{
    const long limit = folder.isEmpty() ? -1 : ::pathconf(folder.toStdString().c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

size_t CFileSystemEngine::nameLimit(int folderFd)
{
    const long limit = folderFd < 0 ? -1 : ::fpathconf(folderFd, _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

std::string CFileSystemEngine::fittedName(const std::string& text, size_t room)
{
    if (text.size() <= room)
        return text;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string CFileSystemEngine::fittedName(const std::string& base, const std::string& suffix, size_t limit)
{
    return fittedName(base, limit > suffix.size() ? limit - suffix.size() : 0) + suffix;
}
