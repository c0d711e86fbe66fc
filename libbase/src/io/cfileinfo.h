#pragma once
// The facts about one path (existence, kind, owner permissions, size, time), taken once, and its parts.

#include "text/cstring.h"

#include <cstdint>

class CFileInfo
{
public:
    explicit CFileInfo(const CString& path = CString());
    virtual ~CFileInfo();
    virtual bool setPath(const CString& path);

    CString absolutePath() const { return m_absolutePath; }
    CString absoluteDirPath() const { return m_dirPath; }
    CString fileName() const { return m_fileName; }
    CString baseName() const { return m_baseName; }
    CString suffix() const { return m_suffix; }
    CString completeSuffix() const { return m_completeSuffix; }
    int64_t size() const { return m_size; }
    int64_t modificationTime() const { return m_modificationTime; }
    bool exists() const { return m_bExist; }
    bool isDirectory() const { return m_bDirectory; }
    bool isFile() const { return m_bFile; }
    bool isReadable() const { return m_readable; }
    bool isWritable() const { return m_writable; }

    void gatherFileInfo();
    void makePath();

private:
    CString m_absolutePath;
    CString m_dirPath;
    CString m_fileName;       // the stem: the name up to its first dot
    CString m_suffix;         // after the last dot
    CString m_completeSuffix; // after the first dot
    CString m_baseName;       // the whole last component
    int64_t m_size = 0;
    int64_t m_modificationTime = 0;
    bool m_bExist = false;
    bool m_bDirectory = false;
    bool m_bFile = false;
    bool m_readable = false;
    bool m_writable = false;
};
