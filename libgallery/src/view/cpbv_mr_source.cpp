#include "view/cpbv_mr_source.h"

#include "cpb_view.h"
#include "cpbm_sources.h"
#include "cphotobrowser.h"
#include "sources/cpb_datasourceabstract.h"

#include "2d/cdraw2d.h"
#include "core/capplication.h"
#include "render/cgraphiccontext.h"

namespace {

constexpr float kDefaultItemSize = 150.0f;
constexpr float kPanelRadius = 5.0f;

const CColorf kPanel(0.0f, 0.0f, 0.0f, 0.2f);

unsigned int sequencesSourcesItem()
{
    static const unsigned int key = CString("sequencesSourcesItem").hash();
    return key;
}

} // namespace

CPBV_MR_Source::CPBV_MR_Source() = default;

CPBV_MR_Source::~CPBV_MR_Source() = default;

CSizex<int> CPBV_MR_Source::itemSize(unsigned int) const
{
    const std::shared_ptr<CPB_View> v = view();
    if (!v)
        return CSizex<int>(0, 0);
    CApplication* app = cApp();
    const float setting = app ? app->settings()
                                    .value("PhotoBrowser/PB_AlbumItemSize", ZQVariant(kDefaultItemSize))
                                    .toFloat()
                              : kDefaultItemSize;
    const int side = int(v->screenDensity() * setting);
    return CSizex<int>(side, side);
}

void CPBV_MR_Source::renderItem(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& item, int pass)
{
    if (pass != 0)
        return;
    const unsigned int key = sequencesSourcesItem();
    const auto sources = std::dynamic_pointer_cast<CPBM_Sources>(model());
    const std::shared_ptr<CPhotoBrowser> browser = sources ? sources->photoBrowser() : nullptr;
    if (!gc.isValid() || !item || !browser || item->id == 0)
        return;
    const std::shared_ptr<CPB_DataSourceAbstract> source = browser->source(item->id - 1);
    const std::shared_ptr<CPB_View> v = view();
    CPBV_UiSequences& ui = browser->m_uiSequences;
    if (!source || !v || !ui.batchUi())
        return;
    if (ui.sequences(key).empty()) {
        const CSizex<int> size = itemSize(1);
        const int radius = int(v->screenDensity() * kPanelRadius);
        ui.addSequences(key, {CDraw2D::fillRoundRect(gc, CRectx<int>(0, size.width(), 0, size.height()), radius,
                                                     kPanel, ui.batchUi())});
        ui.prepare(gc, 1.0f, v.get());
    }
    if (ui.isFrameOpen()) {
        ui.queueStored(gc, key);
    } else {
        ui.bind(gc);
        ui.batchUi()->renderGeometry(gc, ui.sequences(key));
        ui.unbind(gc);
    }
    const CSizex<int> size = itemSize(1);
    const int w = size.width();
    const int h = size.height();
    const CString icon = source->icon();
    if (icon.isEmpty()) {
        const CString name = source->name();
        const CSizex<int> text = v->titleFont().textSize(name);
        const float x = float(w / 2 - text.width() / 2);
        const float y = float(h / 2 - text.height() / 2);
        if (ui.isFrameOpen())
            ui.queueScratch(gc, v->titleFont().drawTextToBatch(gc, name, x, y, CColorf::white(), ui.scratch()));
        else
            v->titleFont().drawText(gc, name, x, y, CColorf::white());
        return;
    }
    const float m = 20.0f * float(w) / 100.0f;
    if (ui.isFrameOpen())
        ui.queueScratch(gc, {CDraw2D::drawTexture(gc, m, m, float(w) - m, float(h) - m, icon, source->iconColor(),
                                                  ui.scratch())});
    else
        CDraw2D::drawTexture(gc, m, m, float(w) - m, float(h) - m, icon, source->iconColor());
}
