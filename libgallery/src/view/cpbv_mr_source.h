#pragma once
// The grid renderer of the browser's first page: one square tile per data source, a
// translucent rounded panel with the source's icon, or its name when it has none.

#include "view/cpbv_modelrendererabstract.h"

class CPBV_MR_Source : public CPBV_ModelRendererAbstract
{
public:
    CPBV_MR_Source();
    ~CPBV_MR_Source() override;

    // "PhotoBrowser/PB_AlbumItemSize" times the screen density, whatever the group.
    CSizex<int> itemSize(unsigned int groupId) const override;
    // Draws in pass 0 only.
    void renderItem(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& item, int pass) override;
};
