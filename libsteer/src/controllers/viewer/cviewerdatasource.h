#pragma once
// The image files of one folder, by name, as the viewer set lists them.

#include "text/cstring.h"

#include <vector>

class CViewerDataSource
{
public:
    // Stores the folder and lists its image files.
    void setFolder(const CString& folder);
    // Lists the folder's image files afresh (the names found before are dropped); does
    // nothing without a folder.
    void updateFileList();

    const CString& folder() const { return m_folder; }
    // Names without the folder, in the order the folder lists them.
    const std::vector<CString>& fileNames() const { return m_fileNames; }

private:
    CString m_folder;
    std::vector<CString> m_fileNames;
};
