#pragma once
// Static path operations on the local file system: absolute paths, folder creation and removal.

#include "text/cstring.h"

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

    static CString nativeSeparator();
    static CString toNativeSeparator(const CString& path);
    static CString fromNativeSeparator(const CString& path);
};
