#include "cpbm_sources.h"

#include "cphotobrowser.h"
#include "sources/cpb_datasourceabstract.h"

CPBM_Sources::CPBM_Sources() = default;

CPBM_Sources::~CPBM_Sources() = default;

void CPBM_Sources::setPhotoBrowser(const std::shared_ptr<CPhotoBrowser>& browser)
{
    m_photoBrowser = browser;
    initData();
}

void CPBM_Sources::initData()
{
    const std::shared_ptr<CPhotoBrowser> browser = m_photoBrowser.lock();
    if (!browser)
        return;
    addGroupOfItems("Sources", kSourcesGroup);
    const std::shared_ptr<CPBM_GroupOfItems> group = groupById(kSourcesGroup);
    if (!group)
        return;
    const unsigned long count = browser->numSources();
    for (unsigned long i = 0; i < count; ++i) {
        const std::shared_ptr<CPB_DataSourceAbstract> source = browser->source(i);
        if (!source)
            continue;
        auto tile = std::make_shared<CPBM_GroupItem>();
        tile->name = source->name();
        group->addItem(static_cast<unsigned int>(i + 1), tile);
    }
}
