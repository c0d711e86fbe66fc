#include "cphotobrowser.h"

#include "cpb_history.h"
#include "cphotobrowserdelegate.h"
#include "sources/cpb_imagecache.h"
#include "cpb_view.h"
#include "sources/cpb_datasourceabstract.h"
#include "widgets/cbutton.h"

CPhotoBrowser::CPhotoBrowser() = default;

CPhotoBrowser::~CPhotoBrowser() = default;

std::shared_ptr<CPB_DataSourceAbstract> CPhotoBrowser::source(unsigned long index) const
{
    return index < m_dataSources.size() ? m_dataSources[index] : nullptr;
}
