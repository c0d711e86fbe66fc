#pragma once
// Static path operations on the local file system: absolute paths, folder creation and removal.

#include "text/cstring.h"

#include <cstddef>
#include <string>

class CFileSystemEngine
{
public:
    // A system error number with its text; code 0 and an empty text mean success.
    class FileSystemError
    {
    public:
        explicit FileSystemError(int code = 0);
        int code() const { return m_code; }
        CString text() const { return m_text; }
        bool isOk() const { return m_code == 0; }

    private:
        int m_code;
        CString m_text;
    };

    // The absolute form of `path`: relative paths start at the current folder, symbolic
    // links are followed where the path exists, "." and ".." are resolved. Empty for an
    // empty path, or one with more ".." than folders above it; resource names ("#...")
    // come back unchanged.
    static CString absolutePath(const CString& path);
    // An empty path fails with ENOENT.
    static FileSystemError createDirectory(const CString& path, bool withParents);
    static FileSystemError removeDirectory(const CString& path);
    static CString pathToTmpFolder();

    // The longest name the file system takes in `folder` (255 when it cannot tell).
    static size_t nameLimit(const CString& folder);
    // The same for an open folder.
    static size_t nameLimit(int folderFd);
    // The longest start of `text` of at most `room` bytes that ends on a character
    // boundary: a name too long for the file system is cut without splitting the bytes of
    // one UTF-8 character.
    static std::string fittedName(const std::string& text, size_t room);
    // `base` shortened so that base + suffix takes at most `limit` bytes, with the suffix
    // (an extension, a number, a temporary name's tail) kept whole at the end.
    static std::string fittedName(const std::string& base, const std::string& suffix, size_t limit);

    static CString nativeSeparator();
    static CString toNativeSeparator(const CString& path);
    static CString fromNativeSeparator(const CString& path);
};
