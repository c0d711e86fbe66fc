#include "view/cpbv_modelrendererabstract.h"

#include "cpb_view.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <algorithm>
#include <climits>

namespace {

constexpr const char* kSource = "src/view/cpbv_modelrendererabstract";
constexpr int kDefaultMinIndent = 5;
constexpr float kHeaderHeight = 28.0f;
constexpr float kCaptionPadding = 10.0f;

int clampToInt(long long value)
{
    return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

CPBV_ModelRendererAbstract::CPBV_ModelRendererAbstract() = default;

CPBV_ModelRendererAbstract::~CPBV_ModelRendererAbstract() = default;

void CPBV_ModelRendererAbstract::init() {}

void CPBV_ModelRendererAbstract::setView(const std::shared_ptr<CPB_View>& view) { m_view = view; }

void CPBV_ModelRendererAbstract::setModel(const std::shared_ptr<CPB_ModelAbstract>& model)
{
    m_changedSlot.disconnect();
    m_groupRemovedSlot.disconnect();
    m_model = model;
    if (!model)
        return;
    m_changedSlot = model->signal_changed().connect([this] { modelChanged(); });
    m_groupRemovedSlot = model->signal_groupRemoved().connect([this](unsigned int id) { groupRemoved(id); });
}

void CPBV_ModelRendererAbstract::groupRemoved(unsigned int groupId) { m_groups.erase(groupId); }

CSizex<int> CPBV_ModelRendererAbstract::itemSize(unsigned int) const { return CSizex<int>(0, 0); }

int CPBV_ModelRendererAbstract::minIndent()
{
    CApplication* app = cApp();
    const int value = app ? app->settings().value("PhotoBrowser/PB_MinIndent", ZQVariant(kDefaultMinIndent)).toInt32()
                          : kDefaultMinIndent;
    // A negative gap from a hand-edited settings file would let a tile and its gap add up
    // to nothing, which the column count divides by.
    return std::max(value, 0);
}

float CPBV_ModelRendererAbstract::density() const
{
    const std::shared_ptr<CPB_View> v = view();
    return v ? v->screenDensity() : 1.0f;
}

int CPBV_ModelRendererAbstract::captionHeight() const
{
    const std::shared_ptr<CPB_View> v = view();
    if (!v || !v->isShowCaptions())
        return 0;
    return int(density() * kCaptionPadding + float(v->titleFont().height()));
}

int CPBV_ModelRendererAbstract::rowPitch(const GroupInfo& info, const CSizex<int>& tile) const
{
    return tile.height() + captionHeight() + info.indent;
}

CPBV_ModelRendererAbstract::Columns CPBV_ModelRendererAbstract::columns(const GroupInfo& info, unsigned long numItems,
                                                                        int contentWidth) const
{
    const long long n = std::max(1u, info.numItemsInRow);
    // A group shorter than one row sits at the left.
    if (numItems < static_cast<unsigned long>(n))
        return Columns{info.indent, info.indent};
    // Signed: content narrower than one tile and its gap makes the numerator negative.
    long long spacing = (contentWidth - n * info.itemSize.width() - info.indent) / n;
    spacing = std::max<long long>(spacing, 0);
    return Columns{clampToInt(spacing), clampToInt(spacing / 2)};
}

unsigned int CPBV_ModelRendererAbstract::calcNumItemsInRow(const std::shared_ptr<CPBM_GroupOfItems>& group) const
{
    if (!group || group->numItems() == 0)
        return 1;
    const long long tile = itemSize(group->groupId()).width();
    const std::shared_ptr<CPB_View> v = view();
    if (tile <= 0 || !v)
        return 1;
    const long long width = v->contentWidgetSize().width();
    if (width <= 0 || width <= tile)
        return 1;
    // The same scaled gap as the layout, so that the chosen columns fit at any density.
    const long long indent = int(float(minIndent()) * density());
    long long n = width / (tile + indent);
    if ((tile + indent) * n + indent > width)
        --n;
    return n <= 0 ? 1u : static_cast<unsigned int>(std::min<long long>(n, UINT_MAX));
}

CSizex<int> CPBV_ModelRendererAbstract::calcGroupSize(const std::shared_ptr<CPBM_GroupOfItems>& group) const
{
    const std::shared_ptr<CPB_View> v = view();
    if (!group || !v)
        return CSizex<int>(0, 0);
    const unsigned long count = group->numItems();
    if (count == 0)
        return CSizex<int>(0, 0);
    const unsigned int groupId = group->groupId();
    const unsigned int n = calcNumItemsInRow(group);
    const float dens = density();
    const int header = int(dens * kHeaderHeight);
    const long long width = v->contentWidgetSize().width();
    const int indent = int(float(minIndent()) * dens);

    const auto [it, fresh] = m_groups.try_emplace(groupId);
    GroupInfo& info = it->second;
    if (fresh)
        info.groupId = groupId;
    info.headerHeight = header;
    info.indent = indent;
    info.itemSize = itemSize(groupId);
    if (info.collapsed) {
        info.numItemsInRow = 1;
        info.itemsHeight = 0;
        return CSizex<int>(0, indent + header);
    }
    const long long tileWidth = info.itemSize.width();
    const long long tileHeight = info.itemSize.height() + captionHeight();
    const long long total = (tileWidth + indent) * n + indent;
    const long long groupWidth = total < width ? 0 : (total == width ? total : total - width);
    const long long rows = (static_cast<long long>(count) + n - 1) / n;
    info.numItemsInRow = n;
    info.itemsHeight = clampToInt(rows * (tileHeight + indent) + indent);
    return CSizex<int>(clampToInt(groupWidth), clampToInt(static_cast<long long>(info.itemsHeight) + header + indent));
}

CSizex<int> CPBV_ModelRendererAbstract::calcContentSize() const
{
    if (!m_model)
        return CSizex<int>(0, 0);
    int width = 0;
    long long height = 0;
    const unsigned long count = m_model->numGroups();
    for (unsigned long ord = 0; ord < count; ++ord) {
        const std::shared_ptr<CPBM_GroupOfItems> group = m_model->groupById(m_model->groupIdByOrd(ord));
        if (!group)
            continue;
        const CSizex<int> size = calcGroupSize(group);
        width = std::max(width, size.width());
        height += size.height();
    }
    return CSizex<int>(width, clampToInt(height));
}

std::shared_ptr<CPB_Clipboard> CPBV_ModelRendererAbstract::makeClipboardFromSelection() const { return nullptr; }

std::shared_ptr<CPB_Clipboard> CPBV_ModelRendererAbstract::makeClipboardForGroup(unsigned int) const
{
    return nullptr;
}

std::shared_ptr<CPBV_ModelRendererAbstract> CPBV_ModelRendererAbstract::moveUp() { return nullptr; }

bool CPBV_ModelRendererAbstract::insertDataIntoSource(const std::shared_ptr<CPB_Clipboard>&) { return false; }

std::shared_ptr<CPBM_GroupOfItems> CPBV_ModelRendererAbstract::calcGroupInPosition(const CPointx<int>& point,
                                                                                    float& offset) const
{
    if (!m_model)
        return nullptr;
    const unsigned long count = m_model->numGroups();
    for (unsigned long ord = 0; ord < count; ++ord) {
        const unsigned int groupId = m_model->groupIdByOrd(ord);
        const auto it = m_groups.find(groupId);
        if (it == m_groups.end())
            continue;
        const std::shared_ptr<CPBM_GroupOfItems> group = m_model->groupById(groupId);
        // An emptied group keeps its record, but the layout gives it no space.
        if (!group || group->numItems() == 0)
            continue;
        const GroupInfo& info = it->second;
        const float height = float(info.headerHeight + info.itemsHeight + info.indent);
        if (offset < 0.0f && -offset > height) {
            offset += height;
            continue;
        }
        if (offset + height > float(point.y_sc()))
            return group;
        offset += height;
    }
    return nullptr;
}

std::shared_ptr<CPBM_GroupItem> CPBV_ModelRendererAbstract::calcObjectPosition(
    const CPointx<int>& point, CPointx<int>& posInItem, float groupTop,
    const std::shared_ptr<CPBM_GroupOfItems>& group) const
{
    if (!group)
        return nullptr;
    const unsigned long count = group->numItems();
    const auto it = m_groups.find(group->groupId());
    const std::shared_ptr<CPB_View> v = view();
    if (count == 0 || it == m_groups.end() || !v)
        return nullptr;
    const CGuiSize content = v->contentWidgetSize();
    if (content.width() == 0 || content.height() == 0)
        return nullptr;
    const GroupInfo& info = it->second;
    if (info.collapsed)
        return nullptr;
    const long long y = static_cast<long long>(float(point.y_sc()) - groupTop - float(info.indent) -
                                               float(info.headerHeight));
    if (y < 0)
        return nullptr;
    const long long n = std::max(1u, info.numItemsInRow);
    const CSizex<int> tile = itemSize(group->groupId());
    const Columns cols = columns(info, count, content.width());
    const long long step = static_cast<long long>(tile.width()) + cols.spacing;
    const long long pitch = rowPitch(info, tile);
    if (step <= 0 || pitch <= 0)
        return nullptr;
    const long long x = static_cast<long long>(point.x_sc()) - cols.x0;
    // The margin left of the first column and everything right of the last are no tile.
    if (x < 0 || x > step * n)
        return nullptr;
    // Signed and truncating toward zero: a point on the first line or column of a tile
    // belongs to the gap before it, except in the first row and column.
    const long long row = (y - 1) / pitch;
    const long long col = (x - 1) / step;
    const long long yIn = y - pitch * row;
    const long long xIn = x - step * col;
    if (yIn > tile.height() || xIn > tile.width())
        return nullptr;
    const unsigned int id = group->itemIdByOrd(static_cast<unsigned long>(row * n + col));
    const std::shared_ptr<CPBM_GroupItem> item = group->itemById(id);
    if (item)
        posInItem = CPointx<int>(int(xIn), int(yIn));
    return item;
}

void CPBV_ModelRendererAbstract::onUpdate()
{
    if (m_model)
        m_model->onUpdate();
}

void CPBV_ModelRendererAbstract::modelChanged()
{
    const std::shared_ptr<CPB_View> v = view();
    if (v && v->modelRenderer().get() == this)
        v->setContentSize(calcContentSize());
    needRedraw();
}

void CPBV_ModelRendererAbstract::onItemSelected(const std::shared_ptr<CPBM_GroupItem>&) {}

void CPBV_ModelRendererAbstract::needRedraw()
{
    if (const std::shared_ptr<CPB_View> v = view())
        v->needRedraw();
}

bool CPBV_ModelRendererAbstract::existGroupInfo(unsigned int groupId) const { return m_groups.count(groupId) != 0; }

CPBV_ModelRendererAbstract::GroupInfo& CPBV_ModelRendererAbstract::groupInfo(unsigned int groupId)
{
    const auto it = m_groups.find(groupId);
    return it == m_groups.end() ? m_defaultInfo : it->second;
}

const CPBV_ModelRendererAbstract::GroupInfo& CPBV_ModelRendererAbstract::groupInfo(unsigned int groupId) const
{
    const auto it = m_groups.find(groupId);
    return it == m_groups.end() ? m_defaultInfoConst : it->second;
}

CPBV_ModelRendererAbstract::GroupInfo* CPBV_ModelRendererAbstract::recordOf(
    const std::shared_ptr<CPBM_GroupItem>& item) const
{
    if (!item)
        return nullptr;
    const std::shared_ptr<CPBM_GroupOfItems> group = item->group.lock();
    if (!group)
        return nullptr;
    const auto it = m_groups.find(group->groupId());
    return it == m_groups.end() ? nullptr : &it->second;
}

void CPBV_ModelRendererAbstract::selectItem(const std::shared_ptr<CPBM_GroupItem>& item)
{
    GroupInfo* info = recordOf(item);
    if (!info)
        return;
    ItemInfo& record = info->items[item->id];
    record.itemId = item->id;
    record.selected = true;
    onItemSelected(item);
    needRedraw();
}

void CPBV_ModelRendererAbstract::unselectItem(const std::shared_ptr<CPBM_GroupItem>& item)
{
    GroupInfo* info = recordOf(item);
    if (!info)
        return;
    const auto it = info->items.find(item->id);
    if (it != info->items.end())
        it->second.selected = false;
    else
        triggerAssertion_u("unimplemented", QR_ASSERT_FUNCTION, kSource, __LINE__);
    needRedraw();
}

void CPBV_ModelRendererAbstract::toggleSelection(const std::shared_ptr<CPBM_GroupItem>& item)
{
    if (!item)
        return;
    if (itemSelected(item))
        unselectItem(item);
    else
        selectItem(item);
}

bool CPBV_ModelRendererAbstract::itemSelected(const std::shared_ptr<CPBM_GroupItem>& item) const
{
    const GroupInfo* info = recordOf(item);
    if (!info)
        return false;
    const auto it = info->items.find(item->id);
    return it != info->items.end() && it->second.selected;
}

void CPBV_ModelRendererAbstract::setAllInGroup(unsigned int groupId, bool selected)
{
    if (!m_model)
        return;
    const std::shared_ptr<CPBM_GroupOfItems> group = m_model->groupById(groupId);
    const auto it = m_groups.find(groupId);
    if (!group || it == m_groups.end())
        return;
    for (const unsigned int id : group->itemIds()) {
        ItemInfo& record = it->second.items[id];
        record.itemId = id;
        record.selected = selected;
    }
}

void CPBV_ModelRendererAbstract::selectAllInGroup(unsigned int groupId) { setAllInGroup(groupId, true); }

void CPBV_ModelRendererAbstract::unselectAllInGroup(unsigned int groupId) { setAllInGroup(groupId, false); }

void CPBV_ModelRendererAbstract::clearSelection()
{
    // Every record, also of groups that the model dropped without a signal (a model that
    // clears all its groups), so that nothing counts as selected afterwards.
    for (auto& [groupId, info] : m_groups)
        for (auto& [itemId, record] : info.items)
            record.selected = false;
    needRedraw();
}

uint64_t CPBV_ModelRendererAbstract::numSelected() const
{
    uint64_t count = 0;
    for (const auto& [groupId, info] : m_groups)
        count += numSelectedInGroup(groupId);
    return count;
}

uint64_t CPBV_ModelRendererAbstract::numSelectedInGroup(unsigned int groupId) const
{
    const auto it = m_groups.find(groupId);
    if (it == m_groups.end())
        return 0;
    return static_cast<uint64_t>(std::count_if(it->second.items.begin(), it->second.items.end(),
                                               [](const auto& entry) { return entry.second.selected; }));
}
