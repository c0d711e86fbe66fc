// The data-source renderer's mapping of tiles back to albums and files: the tile sizes from
// the settings at each density, the clipboard made of a selection, and the item handed to
// the delegate when a tile is selected; on an album tree in memory.
#include "view/cpbv_mr_datasource.h"

#include "cpb_view.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "cphotobrowserdelegate.h"

#include "support/privateapplication.h"
#include "windowmanager/cdesktop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kFolders = CPBM_DataSource::kFoldersGroup;
constexpr unsigned int kPhotos = CPBM_DataSource::kPhotosGroup;

class RecordingDelegate : public CPhotoBrowserDelegate
{
public:
    void onItemSelected(const std::shared_ptr<CPB_DS_Item>& item) override { selected.push_back(item); }
    std::vector<std::shared_ptr<CPB_DS_Item>> selected;
};

class PlainSource : public CPB_DataSourceAbstract
{
};

// A root album with two sub-folders that hold a folder each (two folder tiles) and three
// pictures of its own, shown by the renderer in a grid view of a browser.
struct Shown
{
    Shown()
    {
        root = album(1, "root", nullptr);
        for (unsigned int id : {2u, 3u}) {
            auto sub = album(id, "sub", root);
            album(id + 10, "inner", sub);
        }
        for (unsigned int id = 100; id < 103; ++id) {
            auto item = std::make_shared<CPB_DS_Item>();
            item->setItemId(id);
            item->setName("p.jpg");
            root->addFile(item);
        }
        model->setDataSource(source);
        model->setCurrentAlbum(root);
        view->init();
        desktop->addWidget(view);
        view->setGeometry(CGuiRect(0, 0, 800, 600, 1.0f));
        browser->m_delegate = delegate;
        view->setPhotoBrowser(browser);
        renderer->setModel(model);
        view->setModelRenderer(renderer);
    }
    static std::shared_ptr<CPB_DS_Album> album(unsigned int id, const char* name,
                                               const std::shared_ptr<CPB_DS_Album>& parent)
    {
        auto a = std::make_shared<CPB_DS_Album>();
        a->setAlbumId(id);
        a->setName(name);
        if (parent) {
            a->setParentAlbum(parent);
            parent->addAlbum(a);
        }
        return a;
    }
    std::shared_ptr<CPBM_GroupItem> tile(unsigned int groupId, unsigned int id) const
    {
        return model->groupById(groupId)->itemById(id);
    }

    gallerytest::PrivateApplication app;
    std::shared_ptr<CPB_DS_Album> root;
    std::shared_ptr<PlainSource> source = std::make_shared<PlainSource>();
    std::shared_ptr<CPBM_DataSource> model = std::make_shared<CPBM_DataSource>();
    std::shared_ptr<CDesktop> desktop = std::make_shared<CDesktop>();
    std::shared_ptr<CPB_View> view = std::make_shared<CPB_View>();
    std::shared_ptr<CPhotoBrowser> browser = std::make_shared<CPhotoBrowser>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<CPBV_MR_DataSource> renderer = std::make_shared<CPBV_MR_DataSource>();
};

TEST(DataSourceRenderer, TileSidesAreTheSettingsTimesTheDensityTruncated)
{
    Shown shown;
    struct Case
    {
        float density;
        float imageSetting; // 0: unset
        int folders;
        int photos;
    };
    const Case cases[] = {{1.0f, 0.0f, 150, 120}, {2.0f, 0.0f, 300, 240}, {1.5f, 125.0f, 225, 187}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        shown.desktop->setScreenDensity(c.density);
        if (c.imageSetting > 0.0f)
            shown.app.settings().setValue("PhotoBrowser/PB_ImageItemSize", ZQVariant(c.imageSetting));
        EXPECT_EQ(shown.renderer->itemSize(kFolders), CSizex<int>(c.folders, c.folders));
        EXPECT_EQ(shown.renderer->itemSize(kPhotos), CSizex<int>(c.photos, c.photos));
        EXPECT_EQ(shown.renderer->itemSize(77), CSizex<int>(c.photos, c.photos));
    }
    CPBV_MR_DataSource unseen;
    EXPECT_EQ(unseen.itemSize(kFolders), CSizex<int>(0, 0)) << "no view";
}

TEST(DataSourceRenderer, TheSelectionBecomesAClipboardOfAlbumsAndFiles)
{
    Shown shown;
    auto empty = shown.renderer->makeClipboardFromSelection();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    shown.renderer->selectItem(shown.tile(kFolders, 3));
    shown.renderer->selectItem(shown.tile(kPhotos, 102));
    shown.renderer->selectItem(shown.tile(kPhotos, 100));
    const auto all = shown.renderer->makeClipboardFromSelection();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->albums().size(), 1u);
    EXPECT_EQ(all->albums()[0]->albumId(), 3u);
    ASSERT_EQ(all->items().size(), 2u);
    // In id order, not in the order of selecting.
    EXPECT_EQ(all->items()[0]->itemId(), 100u);
    EXPECT_EQ(all->items()[1]->itemId(), 102u);

    const auto photos = shown.renderer->makeClipboardForGroup(kPhotos);
    ASSERT_TRUE(photos);
    EXPECT_TRUE(photos->albums().empty());
    EXPECT_EQ(photos->items().size(), 2u);
    EXPECT_EQ(shown.renderer->makeClipboardForGroup(55), nullptr);
    EXPECT_FALSE(shown.renderer->insertDataIntoSource(all));
    EXPECT_EQ(shown.renderer->moveUp(), nullptr) << "the source cannot move up";
}

TEST(DataSourceRenderer, SelectingATileHandsItsFileToTheDelegate)
{
    Shown shown;
    shown.renderer->selectItem(shown.tile(kPhotos, 101));
    shown.renderer->selectItem(shown.tile(kFolders, 2));
    ASSERT_EQ(shown.delegate->selected.size(), 2u);
    ASSERT_TRUE(shown.delegate->selected[0]);
    EXPECT_EQ(shown.delegate->selected[0]->itemId(), 101u);
    EXPECT_EQ(shown.delegate->selected[1], nullptr) << "a folder tile has no file";
}

} // namespace
