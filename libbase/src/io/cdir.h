#pragma once
// A folder listed through a case-insensitive file-name mask, with folder creation and removal.

#include "io/cfilesystemengine.h"
#include "text/cstring.h"
#include "text/cstringlist.h"

#include <vector>

class CDir
{
public:
    explicit CDir(const CString& path = CString(), const CString& mask = CString("*"));
    virtual ~CDir();

    virtual bool exists() const;
    virtual void updateFileList();

    void setPath(const CString& path);
    CString path() const { return m_path; }
    CString absolutePath() const { return m_path; }
    CString mask() const { return m_mask; }
    void setMask(const CString& mask);

    size_t count();
    void refresh();
    CString operator[](size_t pos);
    CStringList fileList(bool withPath, bool skipDots);

    bool mkdir(const CString& path = CString());
    bool mkpath(const CString& path = CString());
    bool rmdir(const CString& path = CString());
    CString lastErrorString() const { return m_lastError.text(); }

    void clearFileList();

private:
    CString m_path;
    CString m_mask;
    std::vector<CString> m_files;
    bool m_listed = false;
    CFileSystemEngine::FileSystemError m_lastError;
};
