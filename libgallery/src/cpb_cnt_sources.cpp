#include "cpb_cnt_sources.h"

#include "cpb_cnt_datasource.h"
#include "cpb_history.h"
#include "view/cpbv_mr_datasource.h"
#include "view/cpbv_mr_source.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "sources/cpb_datasourceabstract.h"

#include "events/cmouseevent.h"
#include "events/ctouchevent.h"

void CPB_Cnt_Sources::onMouseClick(CMouseEvent* event, float offset)
{
    if (event)
        onClick(event->pos(), offset);
}

void CPB_Cnt_Sources::onTap(CTouchEvent* event, float offset)
{
    if (event)
        onClick(event->pos(), offset);
}

void CPB_Cnt_Sources::onClick(const CPointx<int>& screenPos, float offset)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
    if (!v || !r)
        return;
    const CPointx<int> p = CPB_Cnt_DataSource::viewPoint(*v, screenPos);
    float top = offset;
    const std::shared_ptr<CPBM_GroupOfItems> group = r->calcGroupInPosition(p, top);
    if (!group || !r->existGroupInfo(group->groupId()))
        return;
    CPointx<int> inTile;
    const std::shared_ptr<CPBM_GroupItem> tile = r->calcObjectPosition(p, inTile, top, group);
    if (!tile)
        return;
    auto model = std::make_shared<CPBM_DataSource>();
    model->init();
    const std::shared_ptr<CPhotoBrowser> browser = v->photoBrowser();
    if (!browser)
        return;
    // Tile ids start at 1 for the first source; id 0 stands for no source.
    const std::shared_ptr<CPB_DataSourceAbstract> source = tile->id > 0 ? browser->source(tile->id - 1) : nullptr;
    if (!source || !source->isEnabled())
        return;
    const std::shared_ptr<CPB_DS_Album> root = source->rootAlbum();
    if (!root)
        return;
    if (const std::shared_ptr<CPB_History> history = v->history())
        history->addBackAction();
    model->setDataSource(source);
    model->setCurrentAlbum(root);
    v->setController(CPB_Cnt_DataSource::makeLevel(model));
}
