#pragma once
// The viewer set's own controller: the database path and the folder whose images the viewer
// lists.

#include "controllers/ccontroller.h"
#include "text/cstring.h"

#include <vector>

class CCntViewerMain : public CController
{
public:
    CCntViewerMain();
    ~CCntViewerMain() override;

    void setPathToDatabase(const CString& path);
    void setFolderWithImages(const CString& folder, bool flag);

    CString pathToDatabase() const;
    CString folderWithImages() const;
    bool folderFlag() const;
    // The names of the folder's image files.
    std::vector<CString> fileNames() const;
};
