#pragma once
// The base of the photo browser's grid renderers: lays the groups of one model out as a
// vertical list of header bands over grids of equal tiles, answers which group and which
// tile lie under a point, and keeps the selection of tiles. Subclasses give the tile size of
// a group and draw the tiles. The base draws the groups in passes: the subclass's two tile
// layers, the captions, the selection marks and the pinned group headers.

#include "cpb_modelabstract.h"

#include "callback/callback.h"
#include "math/point.h"
#include "math/rect.h"
#include "math/size.h"
#include "text/cstring.h"

#include <cstdint>
#include <map>
#include <memory>

class CGraphicContext;
class CPaintEvent;
class CPB_Clipboard;
class CPB_View;

class CPBV_ModelRendererAbstract : public enable_shared_from_this_nothrow<CPBV_ModelRendererAbstract>
{
public:
    static constexpr unsigned int kNoId = 0xFFFFFFFFu;

    struct ItemInfo
    {
        unsigned int itemId = kNoId;
        bool selected = false;
        // The name as it fits the tile; made when captions are first drawn.
        CString caption;
        // The tile width and font height the caption was fitted to: it is fitted again when
        // either changes (a new screen density).
        int captionWidth = 0;
        int captionFontHeight = 0;
    };

    // The layout of one group as of the last refresh.
    struct GroupInfo
    {
        unsigned int groupId = kNoId;
        int headerHeight = 28;
        int itemsHeight = 0;
        unsigned int numItemsInRow = 0;
        // The minimum gap, scaled to the screen, in pixels.
        int indent = 0;
        // Without the caption strip.
        CSizex<int> itemSize;
        bool collapsed = false;
        // The header's check-all and copy buttons as last drawn, in header coordinates.
        CRectx<int> selectAllRect;
        CRectx<int> copyRect;
        std::map<unsigned int, ItemInfo> items;
    };

    // Where the columns of a group lie across the content width.
    struct Columns
    {
        int spacing = 0;
        // The left edge of the first column.
        int x0 = 0;
    };

    CPBV_ModelRendererAbstract();
    virtual ~CPBV_ModelRendererAbstract();
    CPBV_ModelRendererAbstract(const CPBV_ModelRendererAbstract&) = delete;
    CPBV_ModelRendererAbstract& operator=(const CPBV_ModelRendererAbstract&) = delete;

    virtual void init();
    virtual void setView(const std::shared_ptr<CPB_View>& view);
    std::shared_ptr<CPB_View> view() const { return m_view.lock(); }
    // Follows the model's changes from now on; the records of an earlier model stay.
    virtual void setModel(const std::shared_ptr<CPB_ModelAbstract>& model);
    std::shared_ptr<CPB_ModelAbstract> model() const { return m_model; }

    // Layout. The records written here are a cache of the last refresh.
    virtual CSizex<int> itemSize(unsigned int groupId) const;
    virtual CSizex<int> calcContentSize() const;
    virtual CSizex<int> calcGroupSize(const std::shared_ptr<CPBM_GroupOfItems>& group) const;
    // At least 1.
    virtual unsigned int calcNumItemsInRow(const std::shared_ptr<CPBM_GroupOfItems>& group) const;

    virtual std::shared_ptr<CPB_Clipboard> makeClipboardFromSelection() const;
    virtual std::shared_ptr<CPB_Clipboard> makeClipboardForGroup(unsigned int groupId) const;
    virtual std::shared_ptr<CPBV_ModelRendererAbstract> moveUp();
    virtual bool insertDataIntoSource(const std::shared_ptr<CPB_Clipboard>& clipboard);

    // Hit tests, in the grid's visible frame (origin at the visible top-left, y down).
    // `offset` enters as the first group's top and leaves as the top of the group found.
    virtual std::shared_ptr<CPBM_GroupOfItems> calcGroupInPosition(const CPointx<int>& point, float& offset) const;
    // The tile under the point in the group whose top is `groupTop`; on a hit `posInItem` is
    // the point inside the tile.
    virtual std::shared_ptr<CPBM_GroupItem> calcObjectPosition(const CPointx<int>& point, CPointx<int>& posInItem,
                                                               float groupTop,
                                                               const std::shared_ptr<CPBM_GroupOfItems>& group) const;

    // Drawing. `offset` is the top of the first group in the view's frame (the negated
    // scroll position).
    virtual void onRender(CPaintEvent* paint, float offset);
    // One pass of one group's visible tiles; `itemsTop` is the top of its tiles.
    virtual void renderGroup(CGraphicContext& gc, unsigned int groupId, float itemsTop, int pass);
    // Pass 0 or 1 of one tile, the origin at its top-left corner.
    virtual void renderItem(CGraphicContext& gc, const std::shared_ptr<CPBM_GroupItem>& item, int pass);
    // The origin at the header's top-left corner.
    virtual void renderHeaderForGroup(CGraphicContext& gc, unsigned int groupId);
    // A header button whose outline ends near `right`; its rectangle in header coordinates.
    CRectx<int> renderHeaderButton(CGraphicContext& gc, const CString& text, int right, int headerHeight);
    // The selection mark of a tile, the origin at its top-left corner.
    void renderAdditionalUI(CGraphicContext& gc, const CSizex<int>& tileSize, ItemInfo record);

    // The view's tick: lets the model announce its changes.
    virtual void onUpdate();
    // Refreshes the layout when this renderer is the view's, and asks for a redraw.
    virtual void modelChanged();
    // After an item became selected.
    virtual void onItemSelected(const std::shared_ptr<CPBM_GroupItem>& item);
    void needRedraw();

    bool existGroupInfo(unsigned int groupId) const;
    // Every layout record, by group id.
    const std::map<unsigned int, GroupInfo>& groups() const { return m_groups; }
    // A group without a record gets a shared default record.
    GroupInfo& groupInfo(unsigned int groupId);
    const GroupInfo& groupInfo(unsigned int groupId) const;

    // Geometry shared by the hit tests and the drawing.
    // "PhotoBrowser/PB_MinIndent", unscaled.
    static int minIndent();
    float density() const;
    // The strip below each row for the items' names; 0 while captions are off.
    int captionHeight() const;
    // Tile height plus caption strip plus indent.
    int rowPitch(const GroupInfo& info, const CSizex<int>& tile) const;
    Columns columns(const GroupInfo& info, unsigned long numItems, int contentWidth) const;

    // Selection, kept in the item records.
    void selectItem(const std::shared_ptr<CPBM_GroupItem>& item);
    void unselectItem(const std::shared_ptr<CPBM_GroupItem>& item);
    void toggleSelection(const std::shared_ptr<CPBM_GroupItem>& item);
    bool itemSelected(const std::shared_ptr<CPBM_GroupItem>& item) const;
    void selectAllInGroup(unsigned int groupId);
    void unselectAllInGroup(unsigned int groupId);
    void clearSelection();
    uint64_t numSelected() const;
    uint64_t numSelectedInGroup(unsigned int groupId) const;

private:
    // The record of the item's group, or null when the item or group is gone or unrecorded.
    GroupInfo* recordOf(const std::shared_ptr<CPBM_GroupItem>& item) const;
    void setAllInGroup(unsigned int groupId, bool selected);
    void groupRemoved(unsigned int groupId);

    std::weak_ptr<CPB_View> m_view;
    std::shared_ptr<CPB_ModelAbstract> m_model;
    mutable std::map<unsigned int, GroupInfo> m_groups;
    mutable GroupInfo m_defaultInfo;
    GroupInfo m_defaultInfoConst;
    CSlot m_changedSlot;
    CSlot m_groupRemovedSlot;
};
