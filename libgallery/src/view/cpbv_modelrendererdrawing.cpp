// The drawing half of the grid renderers' base: the passes over the visible groups, the
// captions, the selection marks and the group headers with their buttons.
#include "view/cpbv_modelrendererabstract.h"

#include "cpb_view.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"

#include "2d/cdraw2d.h"
#include "common/ctextdisplayutils.h"
#include "core/capplication.h"
#include "events/cpaintevent.h"
#include "render/cgraphiccontext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kPasses = 5;
constexpr int kHeaderPass = 4;
constexpr int kCaptionPass = 2;
constexpr int kMarkPass = 3;

const CColorf kHeaderBand(0.0f, 0.0f, 0.0f, 127.0f / 255.0f);
const CColorf kBlack(0.0f, 0.0f, 0.0f, 1.0f);
const CColorf kGrey(127.0f / 255.0f, 127.0f / 255.0f, 127.0f / 255.0f, 1.0f);
const CColorf kMarkWhite(1.0f, 1.0f, 1.0f, 0.4f);

// The keys of the two selection marks in the browser's UI sequences.
unsigned int hashUnselect()
{
    static const unsigned int hash = CString("UI_unselect").hash();
    return hash;
}

unsigned int hashSelected()
{
    static const unsigned int hash = CString("UI_selected").hash();
    return hash;
}

// Pixels to the drawing layer's model-view units.
float toUnits(CGraphicContext& gc, float pixels)
{
    const CSizex<float> window = gc.windowSize();
    if (window.width() == 0.0f || window.height() == 0.0f)
        return pixels;
    return pixels / std::max(window.width(), window.height());
}

void translateFrom(CGraphicContext& gc, const CMatrix4f& base, float x, float y)
{
    gc.setMatrixModelView(base.translate(toUnits(gc, x), toUnits(gc, y), 0.0f));
}

} // namespace

void CPBV_ModelRendererAbstract::onRender(CPaintEvent* paint, float offset)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!paint || !m_model || !browser)
        return;
    const int h = v->contentWidgetSize().height();
    const unsigned long count = m_model->numGroups();
    if (count == 0)
        return;
    // A group is drawn when the model has it with tiles and the layout has placed it; an
    // emptied group keeps its record but takes no room, as in the hit tests.
    const auto drawn = [this](unsigned int groupId) {
        const std::shared_ptr<CPBM_GroupOfItems> group = m_model->groupById(groupId);
        return group && group->numItems() != 0 && m_groups.count(groupId) != 0;
    };
    unsigned long first = count;
    for (unsigned long ord = 0; ord < count; ++ord) {
        const unsigned int groupId = m_model->groupIdByOrd(ord);
        if (!drawn(groupId))
            continue;
        const GroupInfo& info = m_groups.at(groupId);
        const float height = float(info.headerHeight + info.itemsHeight + info.indent);
        if (offset >= 0.0f || -offset <= height) {
            first = ord;
            break;
        }
        offset += height;
    }
    if (first == count)
        return;

    CGraphicContext& gc = paint->gc();
    if (!gc.isValid())
        return;
    CPBV_UiSequences& ui = browser->m_uiSequences;
    const CMatrix4f base = gc.matrixModelView();
    gc.pushMatrixModelView();
    ui.beginFrame();
    for (int pass = 0; pass < kPasses; ++pass) {
        // Tiles, captions and marks go through the frame's batch, one layer per pass; the
        // headers are few and drawn at once over them.
        if (pass == kHeaderPass)
            ui.endFrame(gc);
        float y = offset;
        for (unsigned long ord = first; ord < count; ++ord) {
            const unsigned int groupId = m_model->groupIdByOrd(ord);
            if (!drawn(groupId))
                continue;
            const GroupInfo& info = m_groups.at(groupId);
            y += float(info.indent + info.headerHeight);
            if (pass == kHeaderPass) {
                // A group whose top is above the view keeps its header at the top.
                const float top = std::max(0.0f, y - float(info.headerHeight + info.indent));
                gc.pushMatrixModelView();
                translateFrom(gc, base, 0.0f, top);
                ui.unbind(gc);
                renderHeaderForGroup(gc, groupId);
                gc.popMatrixModelView();
            } else if (!info.collapsed) {
                renderGroup(gc, groupId, y, pass);
            }
            y += float(info.itemsHeight);
            if (y >= float(h))
                break;
        }
        if (pass < kHeaderPass)
            ui.flushFrame(gc);
    }
    ui.unbind(gc);
    gc.setMatrixModelView(base);
    gc.popMatrixModelView();
}

void CPBV_ModelRendererAbstract::renderGroup(CGraphicContext& gc, unsigned int groupId, float itemsTop, int pass)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    const std::shared_ptr<CPBM_GroupOfItems> group = m_model ? m_model->groupById(groupId) : nullptr;
    const auto record = m_groups.find(groupId);
    if (!gc.isValid() || !group || record == m_groups.end() || !browser)
        return;
    GroupInfo& info = record->second;
    const unsigned long count = group->numItems();
    const long long n = std::max(1u, info.numItemsInRow);
    const CSizex<int> tile = info.itemSize;
    const CGuiSize content = v->contentWidgetSize();
    const Columns cols = columns(info, count, content.width());
    const float pitch = float(rowPitch(info, tile));
    if (pitch <= 0.0f)
        return;
    long long firstRow = 0;
    if (itemsTop < 0.0f) {
        firstRow = static_cast<long long>(std::fabs(itemsTop) / pitch);
        itemsTop += float(firstRow) * pitch;
    }
    CPBV_UiSequences& ui = browser->m_uiSequences;
    const CFont& font = v->titleFont();
    const bool captions = v->isShowCaptions();
    const bool selectMode = v->enabledSelectionMode();
    const CMatrix4f base = gc.matrixModelView();
    gc.pushMatrixModelView();
    long long column = 0;
    float x = float(cols.x0);
    float y = itemsTop;
    for (unsigned long k = static_cast<unsigned long>(firstRow * n); k < count; ++k) {
        translateFrom(gc, base, x, y);
        const unsigned int itemId = group->itemIdByOrd(k);
        const std::shared_ptr<CPBM_GroupItem> item = group->itemById(itemId);
        if (pass == 0 || pass == 1) {
            if (item)
                renderItem(gc, item, pass);
        } else if (pass == kCaptionPass) {
            if (captions && item) {
                ui.unbind(gc);
                ItemInfo& itemRecord = info.items[itemId];
                itemRecord.itemId = itemId;
                // Fitted again when the tile or the font has another size than it was
                // fitted to, as after a change of screen density.
                if (itemRecord.caption.isEmpty() || itemRecord.captionWidth != tile.width()
                    || itemRecord.captionFontHeight != font.height()) {
                    itemRecord.caption = CTextDisplayUtils::truncatedTextForWidth(
                        item->name, uint32_t(std::max(0, tile.width())), font, CTextDisplayUtils::tmMiddle);
                    itemRecord.captionWidth = tile.width();
                    itemRecord.captionFontHeight = font.height();
                }
                if (ui.isFrameOpen())
                    ui.queueScratch(gc, font.drawTextToBatch(gc, itemRecord.caption, 0.0f, float(tile.height()),
                                                             CColorf::white(), ui.scratch()));
                else
                    font.drawText(gc, itemRecord.caption, 0.0f, float(tile.height()), CColorf::white());
            }
        } else if (pass == kMarkPass && selectMode) {
            const auto found = info.items.find(itemId);
            ItemInfo mark;
            if (found != info.items.end())
                mark = found->second;
            else
                mark.itemId = itemId;
            renderAdditionalUI(gc, tile, mark);
        }
        if (column + 1 < n) {
            ++column;
            x += float(tile.width() + cols.spacing);
        } else {
            column = 0;
            x = float(cols.x0);
            y += pitch;
            if (y >= float(content.height()))
                break;
        }
    }
    gc.setMatrixModelView(base);
    gc.popMatrixModelView();
}

void CPBV_ModelRendererAbstract::renderItem(CGraphicContext&, const std::shared_ptr<CPBM_GroupItem>&, int) {}

void CPBV_ModelRendererAbstract::renderAdditionalUI(CGraphicContext& gc, const CSizex<int>& tileSize, ItemInfo record)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!gc.isValid() || !browser)
        return;
    CPBV_UiSequences& ui = browser->m_uiSequences;
    CBatchRenderer* batch = ui.batchUi();
    if (!batch)
        return;
    const float d = density();
    const int r = int(d * 12.0f);
    if (!ui.contains(hashUnselect())) {
        const CPointx<int> centre(r, r);
        ui.addSequences(hashUnselect(), {CDraw2D::fillCircle(gc, centre, r, kMarkWhite, batch),
                                         CDraw2D::circle(gc, centre, r, kMarkWhite, batch)});
        std::vector<CBatchRenderer::SEQUENCE> selected = {
            CDraw2D::fillCircle(gc, centre, r, CColorf::quorvanBlue(), batch),
            CDraw2D::circle(gc, centre, r, kMarkWhite, batch)};
        const CBatchRenderer::SEQUENCE check =
            CDraw2D::drawTexture(gc, 0.0f, 0.0f, float(2 * r), float(2 * r), CString("check"), CColorf::white(), batch);
        if (check.isValid())
            selected.push_back(check);
        ui.addSequences(hashSelected(), selected);
        ui.prepare(gc, 1.0f, v.get());
    }
    const unsigned int key = record.selected ? hashSelected() : hashUnselect();
    const CMatrix4f base = gc.matrixModelView();
    gc.pushMatrixModelView();
    translateFrom(gc, base, float(tileSize.width()) - 2.0f * d - float(2 * r),
                  float(tileSize.height()) - 2.0f * d - float(2 * r));
    if (ui.isFrameOpen()) {
        ui.queueStored(gc, key);
    } else {
        ui.bind(gc);
        batch->renderGeometry(gc, ui.sequences(key));
    }
    gc.setMatrixModelView(base);
    gc.popMatrixModelView();
}

void CPBV_ModelRendererAbstract::renderHeaderForGroup(CGraphicContext& gc, unsigned int groupId)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!gc.isValid() || !browser || !browser->m_delegate)
        return;
    const auto record = m_groups.find(groupId);
    if (record == m_groups.end())
        return;
    GroupInfo& info = record->second;
    const int w = v->contentWidgetSize().width();
    const int hh = info.headerHeight;
    CDraw2D::fillRect(gc, CRectx<int>(0, w, 0, hh), kHeaderBand);
    CDraw2D::drawRect(gc, CRectx<int>(0, w, 0, hh), kBlack);
    const std::shared_ptr<CPBM_GroupOfItems> group = m_model ? m_model->groupById(groupId) : nullptr;
    if (!group)
        return;
    const float d = density();
    const CFont& font = v->titleFont();
    const CString name = group->name();
    const CSizex<int> nameSize = font.textSize(name);
    font.drawText(gc, name, d * 30.0f, float((hh - nameSize.height()) / 2), CColorf::white());

    const int a = hh / 3;
    if (info.collapsed)
        CDraw2D::fillTriangle(gc, CPointx<int>(int(10 * d), a), CPointx<int>(int(10 * d), hh - a),
                              CPointx<int>(int(20 * d), hh / 2), kGrey);
    else
        CDraw2D::fillTriangle(gc, CPointx<int>(int(10 * d), a), CPointx<int>(int(20 * d), a),
                              CPointx<int>(int(15 * d), hh - a), kGrey);

    const CRectx<int> none(0, 0, 0, 0);
    if (!v->enabledSelectionMode()
        || !browser->m_delegate->enableSelectAllForGroup(shared_from_this_nothrow(), groupId)) {
        info.selectAllRect = none;
        info.copyRect = none;
        return;
    }
    const uint64_t selected = numSelectedInGroup(groupId);
    int right = w;
    if (info.groupId != 0) {
        const bool all = selected == group->numItems();
        const CString label = CApplication::translate(all ? "ALS_NAVPANEL_UNCHECK_ALL" : "ALS_NAVPANEL_CHECK_ALL");
        info.selectAllRect = renderHeaderButton(gc, label, w, hh);
        right = int(float(w) - (float(info.selectAllRect.right - info.selectAllRect.left) + 3.0f * d));
    } else {
        info.selectAllRect = none;
    }
    info.copyRect = selected != 0 ? renderHeaderButton(gc, CApplication::translate("ALS_COPY"), right, hh) : none;
}

CRectx<int> CPBV_ModelRendererAbstract::renderHeaderButton(CGraphicContext& gc, const CString& text, int right,
                                                           int headerHeight)
{
    const std::shared_ptr<CPB_View> v = view();
    if (!gc.isValid() || !v)
        return CRectx<int>(0, 0, 0, 0);
    const float d = density();
    const CFont& font = v->titleFont();
    const CSizex<int> size = font.textSize(text);
    const CRectx<int> rect(int(float(right - size.width()) - 17.0f * d), int(float(right) - 3.0f * d), int(3.0f * d),
                           int(float(headerHeight) - 3.0f * d));
    font.drawText(gc, text, float(right - size.width()) - 10.0f * d, float((headerHeight - size.height()) / 2),
                  CColorf::white());
    CDraw2D::roundRect(gc, rect, int(d * 10.0f), CColorf::white());
    return rect;
}
