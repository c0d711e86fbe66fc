#pragma once
// CFileSystem: a root folder on the disk with file facts, listings and read-only opening of
// paths relative to it; the zip file system presents an archive through the same interface.

#include <memory>

#include "text/cstring.h"

class CDir;
class CFileInfo;
class CIODevice;

class CFileSystem
{
public:
    CFileSystem();
    virtual ~CFileSystem();

    // Makes `path` the root when it names an existing folder; otherwise keeps the root.
    virtual bool setPath(const CString& path);
    CString path() const { return m_path; }

    // Relative paths are joined to the root as "root/relative". One that climbs out of the
    // root with ".." names nothing: a non-existing info, an empty listing, no device.
    virtual std::shared_ptr<CFileInfo> fileInfo(const CString& relativePath);
    virtual std::shared_ptr<CDir> dir(const CString& relativePath);
    // The file opened read-only, or null when it cannot be opened.
    virtual std::shared_ptr<CIODevice> openFile(const CString& relativePath) const;

protected:
    CString m_path;

private:
    // The joined path; empty when the relative path leaves the root.
    CString joined(const CString& relativePath) const;
};
