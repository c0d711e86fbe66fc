#include "controllers/viewer/ccntviewermain.h"

#include "controllers/viewer/ccntviewermain_p.h"

CCntViewerMain::CCntViewerMain() : CController(std::make_shared<CCntViewerMainPrivate>()) {}

CCntViewerMain::~CCntViewerMain() = default;

void CCntViewerMain::setPathToDatabase(const CString& path)
{
    if (CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>())
        d->m_pathToDatabase = path;
}

void CCntViewerMain::setFolderWithImages(const CString& folder, bool flag)
{
    CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>();
    if (!d)
        return;
    d->m_folderWithImages = folder;
    d->m_folderFlag = flag;
    d->m_dataSource.setFolder(folder);
}

CString CCntViewerMain::pathToDatabase() const
{
    const CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>();
    return d ? d->m_pathToDatabase : CString();
}

CString CCntViewerMain::folderWithImages() const
{
    const CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>();
    return d ? d->m_folderWithImages : CString();
}

bool CCntViewerMain::folderFlag() const
{
    const CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>();
    return d && d->m_folderFlag;
}

std::vector<CString> CCntViewerMain::fileNames() const
{
    const CCntViewerMainPrivate* d = privateAs<CCntViewerMainPrivate>();
    return d ? d->m_dataSource.fileNames() : std::vector<CString>();
}

CCntViewerMainPrivate::~CCntViewerMainPrivate() = default;
