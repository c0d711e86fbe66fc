#pragma once
// CScriptResourceFileSystem: the program's compiled-in resources seen as a file system. Script
// projects read their manifest and sources only through it, so no setting or path can make
// the program run a script from a folder on the disk.

#include "io/filesystem/cfilesystem.h"

class CScriptResourceFileSystem : public CFileSystem
{
public:
    // Rooted at the top of the resources (":").
    CScriptResourceFileSystem();

    // True when `path` names a resource path ("#/..." or ":/...") without ".." that exists
    // as a resource folder; the root is then that folder.
    bool setPath(const CString& path) override;
    // A full resource path ("#/..." or ":/...") or a resource below the root; null for
    // anything else, a path with a ".." part included.
    std::shared_ptr<CIODevice> openFile(const CString& relativePath) const override;

    // A resource path ("#/a/b" or ":/a/b") in Qt's form (":/a/b"), empty for anything else,
    // disk paths and paths with a ".." part included.
    static CString resourcePath(const CString& path);
};
