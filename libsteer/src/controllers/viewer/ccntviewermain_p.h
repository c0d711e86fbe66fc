#pragma once
// The private part of CCntViewerMain.

#include "controllers/ccontroller.h"
#include "controllers/viewer/cviewerdatasource.h"

class CCntViewerMainPrivate : public CControllerPrivate
{
public:
    CCntViewerMainPrivate() = default;
    ~CCntViewerMainPrivate() override;

    void run() {}

    CViewerDataSource m_dataSource;
    CString m_pathToDatabase;
    CString m_folderWithImages;
    bool m_folderFlag = false;
};
