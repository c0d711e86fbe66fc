#include "controllers/viewer/cviewerdatasource.h"

#include "io/cdir.h"
#include "zqimagefile.h"

void CViewerDataSource::setFolder(const CString& folder)
{
    m_folder = folder;
    updateFileList();
}

void CViewerDataSource::updateFileList()
{
    if (m_folder.isEmpty())
        return;
    m_fileNames.clear();
    CDir dir(m_folder, CString("*"));
    const CString base = dir.absolutePath().endsWith(CString("/")) ? dir.absolutePath() : dir.absolutePath() + "/";
    for (const CString& name : dir.fileList(false, true)) {
        if (ZQImageFile::fileFormat(base + name) != 0)
            m_fileNames.push_back(name);
    }
}
