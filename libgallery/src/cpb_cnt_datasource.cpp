#include "cpb_cnt_datasource.h"

#include "cpb_history.h"
#include "cpb_imageview.h"
#include "view/cpbv_mr_datasource.h"
#include "view/cpbv_mr_source.h"
#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"
#include "operations/cpb_fileoperations.h"
#include "operations/cpb_operations.h"
#include "sources/cpb_ds_album.h"

#include "core/capplication.h"
#include "events/cmouseevent.h"
#include "events/ctouchevent.h"
#include "widgets/cmenu.h"
#include "widgets/cmenuwidget.h"

namespace {

const unsigned int kHeaderMenuId = CString("CntDataSourceHeaderMenu").hash();

// The header's two buttons as the renderer last drew them; an all-0 rectangle is not shown.
bool shown(const CRectx<int>& rect)
{
    return !(rect == CRectx<int>());
}

} // namespace

bool CPB_Cnt_DataSource::ClickParams::secondary() const
{
    return button == CMouseEvent::RightButton || longTap;
}

unsigned int CPB_Cnt_DataSource::headerMenuId() { return kHeaderMenuId; }

CPointx<int> CPB_Cnt_DataSource::viewPoint(const CPB_View& view, const CPointx<int>& screenPos)
{
    const CGuiPoint p = view.screenPos2WidgetPos(CGuiPoint(screenPos.x_sc(), screenPos.y_sc(), view.screenDensity()));
    return CPointx<int>(p.x(), p.y());
}

std::shared_ptr<CPB_Cnt_DataSource> CPB_Cnt_DataSource::makeLevel(const std::shared_ptr<CPBM_DataSource>& model)
{
    auto renderer = std::make_shared<CPBV_MR_DataSource>();
    renderer->init();
    renderer->setModel(model);
    auto controller = std::make_shared<CPB_Cnt_DataSource>();
    controller->init();
    controller->setRenderer(renderer);
    return controller;
}

std::shared_ptr<CPBM_DataSource> CPB_Cnt_DataSource::dataSourceModel() const
{
    const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
    return r ? std::dynamic_pointer_cast<CPBM_DataSource>(r->model()) : nullptr;
}

std::shared_ptr<CPB_ControllerAbstract> CPB_Cnt_DataSource::moveUp()
{
    const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
    const std::shared_ptr<CPBV_ModelRendererAbstract> up = r ? r->moveUp() : nullptr;
    if (!up)
        return nullptr;
    auto controller = std::make_shared<CPB_Cnt_DataSource>();
    controller->init();
    controller->setRenderer(up);
    return controller;
}

void CPB_Cnt_DataSource::onMouseMove(CMouseEvent* event, float offset)
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
    if (!event || !v || !r)
        return;
    float top = offset;
    const std::shared_ptr<CPBM_GroupOfItems> group = r->calcGroupInPosition(viewPoint(*v, event->pos()), top);
    if (group && r->existGroupInfo(group->groupId()))
        v->needRedraw();
}

void CPB_Cnt_DataSource::onMouseClick(CMouseEvent* event, float offset)
{
    if (event)
        onClick(event->pos(), offset, ClickParams{event->mouseButton(), false});
}

void CPB_Cnt_DataSource::onTap(CTouchEvent* event, float offset)
{
    if (event)
        onClick(event->pos(), offset, ClickParams{0, false});
}

void CPB_Cnt_DataSource::onLongTap(CTouchEvent* event, float offset)
{
    if (event)
        onClick(event->pos(), offset, ClickParams{0, true});
}

void CPB_Cnt_DataSource::onClick(const CPointx<int>& screenPos, float offset, const ClickParams& params)
{
    const auto r = std::dynamic_pointer_cast<CPBV_MR_DataSource>(renderer());
    const std::shared_ptr<CPB_View> v = view();
    if (!r || !v || !r->model())
        return;
    const CPointx<int> p = viewPoint(*v, screenPos);
    float top = offset;
    const std::shared_ptr<CPBM_GroupOfItems> group = r->calcGroupInPosition(p, top);
    if (!group || !r->existGroupInfo(group->groupId()))
        return;
    const unsigned int g = group->groupId();
    const CPBV_ModelRendererAbstract::GroupInfo& info = r->groupInfo(g);
    // A header scrolled partly away is drawn pinned to the top of the view.
    const bool onHeader = top >= 0.0f ? float(p.y_sc()) - top < float(info.headerHeight)
                                      : p.y_sc() < info.headerHeight;
    if (onHeader) {
        headerClick(g, p, params);
        return;
    }
    CPointx<int> inTile;
    const std::shared_ptr<CPBM_GroupItem> tile = r->calcObjectPosition(p, inTile, top, group);
    if (!tile)
        return;
    if (params.secondary() || v->enabledSelectionMode()) {
        if (!v->enabledSelectionMode())
            v->setEnableSelectMode(true);
        if (canSelectItem(r->item(tile)))
            r->toggleSelection(tile);
        v->needRedraw();
        return;
    }
    if (g == CPBM_DataSource::kFoldersGroup)
        enterInAlbum(tile);
    else
        enterInItem(tile);
}

void CPB_Cnt_DataSource::headerClick(unsigned int g, const CPointx<int>& p, const ClickParams& params)
{
    const std::shared_ptr<CPBV_ModelRendererAbstract> r = renderer();
    const std::shared_ptr<CPB_View> v = view();
    CPBV_ModelRendererAbstract::GroupInfo& info = r->groupInfo(g);
    if (v->enabledSelectionMode()) {
        if (shown(info.selectAllRect) && p.x_sc() >= info.selectAllRect.left) {
            const std::shared_ptr<CPBM_GroupOfItems> group = r->model()->groupById(g);
            if (group && r->numSelectedInGroup(g) == group->numItems())
                r->unselectAllInGroup(g);
            else
                r->selectAllInGroup(g);
            v->needRedraw();
            return;
        }
        if (shown(info.copyRect) && p.x_sc() >= info.copyRect.left) {
            if (const std::shared_ptr<CPhotoBrowser> browser = v->photoBrowser())
                browser->setClipboard(r->makeClipboardForGroup(g));
            v->setEnableSelectMode(false);
            return;
        }
    }
    if (params.secondary()) {
        showHeaderMenu(p, g);
        return;
    }
    info.collapsed = !info.collapsed;
    v->setContentSize(r->calcContentSize());
    // The group's top in view coordinates, from the heights of the groups above it.
    float top = -v->startY();
    const std::shared_ptr<CPB_ModelAbstract> model = r->model();
    for (unsigned long ord = 0; ord < model->numGroups(); ++ord) {
        const unsigned int id = model->groupIdByOrd(ord);
        if (id == g)
            break;
        if (!r->existGroupInfo(id))
            continue;
        const CPBV_ModelRendererAbstract::GroupInfo& above = r->groupInfo(id);
        top += float(above.headerHeight + above.itemsHeight + above.indent);
    }
    if (top < 0.0f)
        v->setShowPosition(v->startY() + top);
    v->needRedraw();
}

bool CPB_Cnt_DataSource::canSelectItem(const std::shared_ptr<CPB_DS_Item>& item) const
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    return browser && browser->m_delegate && browser->m_delegate->canSelectItem(item);
}

void CPB_Cnt_DataSource::enterInAlbum(const std::shared_ptr<CPBM_GroupItem>& tile)
{
    const auto r = std::dynamic_pointer_cast<CPBV_MR_DataSource>(renderer());
    if (!tile || !r)
        return;
    const std::shared_ptr<CPB_DS_Album> album = r->album(tile);
    const std::shared_ptr<CPBM_DataSource> current = dataSourceModel();
    if (!album || !current)
        return;
    auto model = std::make_shared<CPBM_DataSource>();
    model->init();
    model->setDataSource(current->dataSource());
    model->setCurrentAlbum(album);
    const std::shared_ptr<CPB_Cnt_DataSource> level = makeLevel(model);
    const std::shared_ptr<CPB_View> v = view();
    if (!v)
        return;
    if (const std::shared_ptr<CPB_History> history = v->history())
        history->addBackAction();
    v->setController(level);
}

void CPB_Cnt_DataSource::enterInItem(const std::shared_ptr<CPBM_GroupItem>& tile)
{
    const auto r = std::dynamic_pointer_cast<CPBV_MR_DataSource>(renderer());
    const std::shared_ptr<CPBM_GroupOfItems> group = tile ? tile->group.lock() : nullptr;
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!r || !group || !browser)
        return;
    std::vector<std::shared_ptr<CPB_DS_Item>> items;
    bool found = false;
    unsigned long position = 0;
    for (unsigned long ord = 0; ord < group->numItems(); ++ord) {
        const std::shared_ptr<CPBM_GroupItem> each = group->itemById(group->itemIdByOrd(ord));
        const std::shared_ptr<CPB_DS_Item> item = r->item(each);
        if (!item)
            continue;
        if (each == tile) {
            found = true;
            position = static_cast<unsigned long>(items.size());
        }
        items.push_back(item);
    }
    // A tile without a file behind it (one the source dropped) opens nothing, rather than
    // a view on no photo whose arrows would step from an index outside the list.
    if (!found)
        return;
    browser->showPhotoView(true);
    if (const std::shared_ptr<CPB_ImageView> photo = browser->m_photoView.lock())
        photo->setItems(items, position);
}

bool CPB_Cnt_DataSource::canPasteIntoGroup(unsigned int groupId) const
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    const std::shared_ptr<CPBM_DataSource> model = dataSourceModel();
    return browser && model && model->canImportIntoGroup(browser->clipboard(), groupId);
}

bool CPB_Cnt_DataSource::canCreateFolderIntoGroup(unsigned int groupId) const
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPBM_DataSource> model = dataSourceModel();
    return v && v->photoBrowser() && model && model->canCreateAlbumIntoGroup(groupId);
}

std::shared_ptr<CPopupMenu> CPB_Cnt_DataSource::makeHeaderMenu()
{
    auto menu = std::make_shared<CPopupMenu>();
    menu->addItem(CMenuItem::makeItem(CString("Create new folder"), hmCreateFolder));
    menu->addItem(CMenuItem::makeItem(CString("Copy as folder"), hmCopyAsFolder));
    menu->addItem(CMenuItem::makeItem(CApplication::translate(CString("ALS_PASTE")), hmPaste));
    if (const std::shared_ptr<CPB_View> v = view())
        v->setMenu(kHeaderMenuId, menu);
    return menu;
}

void CPB_Cnt_DataSource::showHeaderMenu(const CPointx<int>& pos, unsigned int groupId)
{
    const std::shared_ptr<CPB_View> v = view();
    if (!v)
        return;
    // Built once per grid and reused; its callbacks are set anew for the group clicked.
    const std::shared_ptr<CPopupMenu> menu = v->menuExist(kHeaderMenuId) ? v->menuById(kHeaderMenuId) : makeHeaderMenu();
    if (!menu)
        return;
    const std::weak_ptr<CPB_Cnt_DataSource> weak = weak_from_this();
    for (std::size_t i = 0; i < menu->numItems(); ++i) {
        const std::shared_ptr<CMenuItem> item = menu->item(i);
        if (!item)
            continue;
        if (item->id() == hmPaste)
            item->setEnabled(canPasteIntoGroup(groupId));
        else if (item->id() == hmCreateFolder)
            item->setEnabled(canCreateFolderIntoGroup(groupId));
        const unsigned int id = item->id();
        const std::weak_ptr<CMenuItem> weakItem = item;
        // The controller may be gone by the time the menu is clicked: then nothing happens.
        item->setCallbackItemClicked(CCallback<>(std::function<void()>([weak, weakItem, id, groupId] {
            const std::shared_ptr<CPB_Cnt_DataSource> self = weak.lock();
            if (!self || !weakItem.lock())
                return;
            if (id == hmCreateFolder)
                self->createNewAlbum(groupId);
            else if (id == hmCopyAsFolder)
                self->copyAsFolder(groupId);
            else if (id == hmPaste)
                self->pasteIntoGroup(groupId);
        })));
    }
    menu->show(v, pos);
}

template <class Operation>
void CPB_Cnt_DataSource::startFileOperation(unsigned int groupId, bool (Operation::*start)(unsigned int))
{
    const std::shared_ptr<CPB_View> v = view();
    const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr;
    if (!renderer() || !browser || !browser->m_operations)
        return;
    // The operations see the grid's groups as they are now.
    browser->modelChanged();
    for (const auto& operation : browser->m_operations->operationsWithType(CPB_OperationBase::kFileGroup))
        if (const auto chosen = std::dynamic_pointer_cast<Operation>(operation)) {
            ((*chosen).*start)(groupId);
            return;
        }
}

void CPB_Cnt_DataSource::pasteIntoGroup(unsigned int groupId)
{
    startFileOperation<CPB_OperationPaste>(groupId, &CPB_OperationPaste::startPasteIntoGroup);
}

void CPB_Cnt_DataSource::createNewAlbum(unsigned int groupId)
{
    startFileOperation<CPB_OperationCreate>(groupId, &CPB_OperationCreate::startCreateIntoGroup);
}

void CPB_Cnt_DataSource::copyAsFolder(unsigned int groupId)
{
    const std::shared_ptr<CPBM_DataSource> model = dataSourceModel();
    const std::shared_ptr<CPB_DS_Album> album = model ? model->albumByGroup(model->groupById(groupId)) : nullptr;
    if (!album)
        return;
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setAlbums({album});
    const std::shared_ptr<CPB_View> v = view();
    if (const std::shared_ptr<CPhotoBrowser> browser = v ? v->photoBrowser() : nullptr)
        browser->setClipboard(clipboard);
}
