// The data-source model: the groups an album turns into and how they follow the album's
// changes, first on albums built in memory, then on a real folder tree read by the folder
// source while a second process changes it.
#include "cpbm_datasource.h"
#include "core/capplication.h"

#include "sources/cpb_datasourcefile.h"
#include "support/sourcetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned int kFolders = CPBM_DataSource::kFoldersGroup;
constexpr unsigned int kPhotos = CPBM_DataSource::kPhotosGroup;

// Group id, header, tile names in order.
struct GroupView
{
    unsigned int id;
    std::string name;
    std::vector<std::string> tiles;
    bool operator==(const GroupView& o) const { return id == o.id && name == o.name && tiles == o.tiles; }
};

std::ostream& operator<<(std::ostream& out, const GroupView& g)
{
    out << g.id << " \"" << g.name << "\" [";
    for (const std::string& t : g.tiles)
        out << t << " ";
    return out << "]";
}

std::vector<GroupView> groups(const CPB_ModelAbstract& model)
{
    std::vector<GroupView> out;
    for (unsigned long g = 0; g < model.numGroups(); ++g) {
        const auto group = model.groupById(model.groupIdByOrd(g));
        GroupView view{group->groupId(), group->name().toStdString(), {}};
        for (unsigned long i = 0; i < group->numItems(); ++i)
            view.tiles.push_back(group->itemById(group->itemIdByOrd(i))->name.toStdString());
        out.push_back(view);
    }
    return out;
}

// An album tree in memory whose changes are delivered as a source's tick delivers them.
class Tree
{
public:
    std::shared_ptr<CPB_DS_Album> album(const std::string& name, const std::shared_ptr<CPB_DS_Album>& parent = nullptr)
    {
        auto a = std::make_shared<CPB_DS_Album>();
        a->setAlbumId(m_nextId++);
        a->setName(name.c_str());
        if (parent) {
            a->setParentAlbum(parent);
            parent->addAlbum(a);
        }
        return a;
    }
    unsigned int file(const std::shared_ptr<CPB_DS_Album>& album, const std::string& name)
    {
        auto item = std::make_shared<CPB_DS_Item>();
        item->setItemId(m_nextId++);
        item->setName(name.c_str());
        album->addFile(item);
        return item->itemId();
    }
    // The changes gathered so far reach the signals.
    static void deliver(const std::shared_ptr<CPB_DS_Album>& root) { root->onUpdate(CPB_DS_Album::kReportIntervalMs); }

private:
    unsigned int m_nextId = 100;
};

// A source that answers the model's questions from fields and records what it was asked.
class FakeSource : public CPB_DataSourceAbstract
{
public:
    void setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album) override { shown.push_back(album); }
    bool canMoveUp() const override { return above != nullptr; }
    std::shared_ptr<CPB_DS_Album> moveUp() override { return above; }
    bool canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) const override
    {
        asked.emplace_back(album, name.toStdString());
        return true;
    }

    std::shared_ptr<CPB_DS_Album> above;
    std::vector<std::shared_ptr<CPB_DS_Album>> shown;
    mutable std::vector<std::pair<std::shared_ptr<CPB_DS_Album>, std::string>> asked;
};

// The album of the examples: sub-albums A (with a sub-album of its own and a file), B (two
// files only) and C (empty), and two files of its own.
struct Example
{
    Example()
    {
        root = tree.album("root");
        a = tree.album("A", root);
        aSub = tree.album("A-sub", a);
        tree.file(a, "a.jpg");
        b = tree.album("B", root);
        b1 = tree.file(b, "b1.jpg");
        b2 = tree.file(b, "b2.jpg");
        c = tree.album("C", root);
        own1 = tree.file(root, "one.jpg");
        own2 = tree.file(root, "two.jpg");
        Tree::deliver(root); // nothing is listening yet
        model->setDataSource(source);
        model->setCurrentAlbum(root);
        changed = model->signal_changed().connect([this] { ++changes; });
    }
    std::shared_ptr<CPBM_GroupOfItems> group(unsigned int id) const { return model->groupById(id); }

    Tree tree;
    std::shared_ptr<CPB_DS_Album> root, a, aSub, b, c;
    unsigned int b1 = 0, b2 = 0, own1 = 0, own2 = 0;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<CPBM_DataSource> model = std::make_shared<CPBM_DataSource>();
    int changes = 0;
    CSlot changed;
};

TEST(DataSourceModel, AnAlbumBecomesFoldersPhotosAndGroupsOfFileOnlyAlbums)
{
    Example ex;
    EXPECT_EQ(groups(*ex.model), (std::vector<GroupView>{{kFolders, "Folders", {"A", "C"}},
                                                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}},
                                                         {ex.b->albumId(), "B", {"b1.jpg", "b2.jpg"}}}));
    EXPECT_EQ(ex.source->shown, (std::vector<std::shared_ptr<CPB_DS_Album>>{ex.root}));
    EXPECT_EQ(ex.model->name(), CString("root"));
    EXPECT_EQ(ex.model->albumByGroup(ex.group(kPhotos)), ex.root);
    EXPECT_EQ(ex.model->albumByGroup(ex.group(ex.b->albumId())), ex.b);
    EXPECT_EQ(ex.model->albumByGroup(ex.group(kFolders)), nullptr);
    EXPECT_EQ(ex.model->albumByItem(ex.group(kFolders)->itemById(ex.a->albumId())), ex.a);
    EXPECT_EQ(ex.model->numAlbumRecords(), 3u);

    EXPECT_TRUE(ex.model->canCreateAlbum());
    ASSERT_EQ(ex.source->asked.size(), 1u);
    EXPECT_EQ(ex.source->asked[0].first, ex.root);
    EXPECT_EQ(ex.source->asked[0].second, "");
    EXPECT_TRUE(ex.model->canCreateAlbumIntoGroup(ex.b->albumId()));
    EXPECT_EQ(ex.source->asked[1].first, ex.b);
    EXPECT_FALSE(ex.model->canCreateAlbumIntoGroup(77));

    // Folders and Photos are there even for an empty album.
    auto empty = std::make_shared<CPBM_DataSource>();
    empty->setCurrentAlbum(ex.c);
    EXPECT_EQ(groups(*empty), (std::vector<GroupView>{{kFolders, "Folders", {}}, {kPhotos, "Photos", {}}}));
}

// A folder that cannot be read shows as a folder tile whose name carries the note.
TEST(DataSourceModel, AnUnreadableFolderShowsWithANote)
{
    Tree tree;
    const auto root = tree.album("root");
    tree.album("Open", root);
    tree.album("Locked", root)->setUnreadable(true);
    Tree::deliver(root);
    auto source = std::make_shared<FakeSource>();
    auto model = std::make_shared<CPBM_DataSource>();
    model->setDataSource(source);
    model->setCurrentAlbum(root);
    const std::string note = CApplication::translate("CC_Folder_Cannot_Be_Read").toStdString();
    EXPECT_EQ(groups(*model), (std::vector<GroupView>{{kFolders, "Folders", {"Open", "Locked " + note}},
                                                      {kPhotos, "Photos", {}}}));
}

TEST(DataSourceModel, SubAlbumsMoveBetweenTileAndGroupAsTheyChange)
{
    Example ex;
    const unsigned int aId = ex.a->albumId(), bId = ex.b->albumId(), cId = ex.c->albumId();
    const auto order = [&] {
        std::vector<unsigned int> ids;
        for (const GroupView& g : groups(*ex.model))
            ids.push_back(g.id);
        return ids;
    };
    const auto folderTiles = [&] { return groups(*ex.model)[0].tiles; };

    // A file in the empty C: its tile goes, a group for it comes after B's.
    ex.tree.file(ex.c, "c.jpg");
    Tree::deliver(ex.root);
    EXPECT_EQ(folderTiles(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos, bId, cId}));
    EXPECT_EQ(groups(*ex.model)[3].tiles, (std::vector<std::string>{"c.jpg"}));

    // A folder inside B: B's group becomes a tile.
    ex.tree.album("B-inner", ex.b);
    Tree::deliver(ex.root);
    EXPECT_EQ(folderTiles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos, cId}));

    // C's last file goes: a tile again; a new file brings its group back at the end.
    ex.c->removeAllFiles();
    Tree::deliver(ex.root);
    EXPECT_EQ(folderTiles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos}));
    ex.tree.file(ex.c, "c2.jpg");
    Tree::deliver(ex.root);
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos, cId}));

    // A loses its only sub-album while it has a file: a group of that file.
    ex.a->removeAlbum(ex.aSub->albumId());
    Tree::deliver(ex.root);
    EXPECT_EQ(folderTiles(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos, cId, aId}));
    EXPECT_EQ(groups(*ex.model)[3].tiles, (std::vector<std::string>{"a.jpg"}));

    // B, without files, stays a tile when its folder goes.
    ex.b->removeAllFiles();
    Tree::deliver(ex.root);
    ex.b->removeAlbum(ex.b->albumIds().front());
    Tree::deliver(ex.root);
    EXPECT_TRUE(ex.group(kFolders)->itemExist(bId));
    EXPECT_EQ(order(), (std::vector<unsigned int>{kFolders, kPhotos, cId, aId}));
}

// A folder tile's cover shows the first pictures of its album, and the grid is drawn only
// when the model announces a change: pictures arriving in (or leaving) an album shown as a
// tile change its cover, though not the tiles, and are announced at the next tick. A
// sub-folder is often read before its own pictures, so without this the cover stays the
// folder picture until something else redraws the grid.
TEST(DataSourceModel, PicturesOfAFolderTileAreAnnouncedForItsCover)
{
    Example ex;
    const auto tiles = groups(*ex.model);
    ex.model->onUpdate();
    const int before = ex.changes;
    const auto picturesOfA = [&](const std::function<void()>& change) {
        change();
        Tree::deliver(ex.root);
        ex.model->onUpdate();
    };
    picturesOfA([&] { ex.tree.file(ex.a, "a2.jpg"); });
    EXPECT_EQ(ex.changes, before + 1) << "a picture added to a folder tile's album";
    picturesOfA([&] { ex.a->removeAllFiles(); });
    EXPECT_EQ(ex.changes, before + 2) << "the pictures of a folder tile's album removed";
    // The tiles themselves are those of before: A is still a folder tile.
    EXPECT_EQ(groups(*ex.model), tiles);
    // Nothing else to say at the next tick.
    ex.model->onUpdate();
    EXPECT_EQ(ex.changes, before + 2);
}

TEST(DataSourceModel, RemovedSubAlbumsGoAtOnceAndAreNoLongerFollowed)
{
    Example ex;
    const unsigned int aId = ex.a->albumId(), bId = ex.b->albumId();
    ex.root->removeAlbum(bId);
    ex.root->removeAlbum(aId);
    Tree::deliver(ex.root);
    // One batch of removals, announced at once.
    EXPECT_EQ(ex.changes, 1);
    EXPECT_EQ(groups(*ex.model), (std::vector<GroupView>{{kFolders, "Folders", {"C"}},
                                                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}}}));
    EXPECT_EQ(ex.model->numAlbumRecords(), 1u);
    // The next tick has nothing more to say.
    ex.model->onUpdate();
    EXPECT_EQ(ex.changes, 1);

    // Changes to the removed album objects no longer reach the model.
    ex.tree.file(ex.b, "late.jpg");
    ex.b->removeAllFiles();
    Tree::deliver(ex.b);
    ex.a->removeAlbum(ex.aSub->albumId());
    Tree::deliver(ex.a);
    EXPECT_EQ(ex.model->numGroups(), 2u);
    EXPECT_EQ(groups(*ex.model)[0].tiles, (std::vector<std::string>{"C"}));
}

TEST(DataSourceModel, AnEmptiedPhotosGroupStaysPhotos)
{
    Example ex;
    ex.root->removeFile(ex.own1);
    ex.root->removeFile(ex.own2);
    Tree::deliver(ex.root);
    EXPECT_EQ(groups(*ex.model)[0], (GroupView{kFolders, "Folders", {"A", "C"}}));
    EXPECT_EQ(groups(*ex.model)[1], (GroupView{kPhotos, "Photos", {}}));
    ex.tree.file(ex.root, "three.jpg");
    Tree::deliver(ex.root);
    EXPECT_EQ(groups(*ex.model)[1], (GroupView{kPhotos, "Photos", {"three.jpg"}}));
    EXPECT_EQ(ex.model->numGroups(), 3u);
}

TEST(DataSourceModel, MovingUpMakesANewModelOfTheParent)
{
    Example ex;
    auto inB = std::make_shared<CPBM_DataSource>();
    inB->setDataSource(ex.source);
    inB->setCurrentAlbum(ex.b);
    EXPECT_TRUE(inB->canMoveUp());
    const auto before = groups(*inB);
    const auto up = std::dynamic_pointer_cast<CPBM_DataSource>(inB->moveUp());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->currentAlbum(), ex.root);
    EXPECT_EQ(up->dataSource(), ex.source);
    EXPECT_EQ(groups(*up), groups(*ex.model));
    EXPECT_EQ(groups(*inB), before);

    // Above the root the source decides.
    EXPECT_FALSE(ex.model->canMoveUp());
    EXPECT_EQ(ex.model->moveUp(), nullptr);
    ex.source->above = ex.tree.album("outer");
    EXPECT_TRUE(ex.model->canMoveUp());
    const auto outer = std::dynamic_pointer_cast<CPBM_DataSource>(ex.model->moveUp());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->currentAlbum(), ex.source->above);

    // Without an album nothing is possible.
    auto none = std::make_shared<CPBM_DataSource>();
    none->setDataSource(ex.source);
    EXPECT_FALSE(none->canMoveUp());
    EXPECT_EQ(none->moveUp(), nullptr);
    EXPECT_FALSE(none->canCreateAlbum());
    EXPECT_FALSE(none->canImport(std::make_shared<CPB_Clipboard>()));
    EXPECT_EQ(none->numItemsToImport(std::make_shared<CPB_Clipboard>()), 0u);
    EXPECT_TRUE(none->name().isEmpty());
}

// ---------------------------------------------------------------------------------------
// A real folder tree

// Runs a program with its arguments as a second process and waits for it; true on exit 0.
bool spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The model over a folder source of `root`, ticked like the browser: the source's tick, then
// the model's, and the change signals of each tick counted.
struct Browsing
{
    explicit Browsing(const std::string& root)
    {
        source->init();
        source->setPath(root.c_str());
        model->setDataSource(source);
        model->setCurrentAlbum(source->rootAlbum());
        counter = model->signal_changed().connect([this] { ++inTick; });
    }
    // Ticks until `done` holds; false after a generous time.
    bool until(const std::function<bool()>& done)
    {
        return gallerytest::tickUntil(*source, [&] {
            inTick = 0;
            model->onUpdate();
            mostPerUpdate = std::max(mostPerUpdate, inTick);
            return done();
        });
    }
    bool shows(const std::vector<GroupView>& expected)
    {
        return until([&] { return groups(*model) == expected; });
    }

    std::shared_ptr<CPB_DataSourceFile> source = std::make_shared<CPB_DataSourceFile>();
    std::shared_ptr<CPBM_DataSource> model = std::make_shared<CPBM_DataSource>();
    int inTick = 0;
    int mostPerUpdate = 0;
    CSlot counter;
};

unsigned int groupIdNamed(const CPB_ModelAbstract& model, const std::string& name)
{
    for (const GroupView& g : groups(model))
        if (g.name == name)
            return g.id;
    return CPB_ModelAbstract::kNoId;
}

TEST(DataSourceModelOnDisk, FollowsAFolderTreeChangedByAnotherProcess)
{
    gallerytest::TreeFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string jpeg = gallerytest::makeJpeg(dir / "source.jpg", 64, 48);
    if (jpeg.empty())
        GTEST_SKIP() << "ImageMagick's convert is not available";
    const std::string root = dir / "root";
    for (const std::string& folder : {root, root + "/A", root + "/A/A-sub", root + "/B", root + "/C"})
        ASSERT_TRUE(spawn({"mkdir", folder}));
    for (const std::string& file : {root + "/one.jpg", root + "/two.jpg", root + "/A/a.jpg", root + "/B/b1.jpg",
                                    root + "/B/b2.jpg"})
        ASSERT_TRUE(spawn({"cp", jpeg, file}));

    Browsing browsing(root);
    ASSERT_TRUE(browsing.until([&] { return groups(*browsing.model).size() == 3; }));
    // The scan lists a folder's entries in no fixed order: compare as sets where it may vary.
    const auto settled = [&](const std::vector<GroupView>& expected) {
        return browsing.until([&] {
            auto got = groups(*browsing.model);
            if (got.size() != expected.size())
                return false;
            for (std::size_t i = 0; i < got.size(); ++i) {
                std::sort(got[i].tiles.begin(), got[i].tiles.end());
                if (got[i].name != expected[i].name || got[i].tiles != expected[i].tiles)
                    return false;
            }
            return true;
        });
    };
    ASSERT_TRUE(settled({{kFolders, "Folders", {"A", "C"}},
                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}},
                         {0, "B", {"b1.jpg", "b2.jpg"}}}));

    // A photo copied into the empty folder C: its tile becomes a group after B's.
    ASSERT_TRUE(spawn({"cp", jpeg, root + "/C/c.jpg"}));
    ASSERT_TRUE(settled({{kFolders, "Folders", {"A"}},
                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}},
                         {0, "B", {"b1.jpg", "b2.jpg"}},
                         {0, "C", {"c.jpg"}}}));

    // A folder made inside B: B's group becomes a tile.
    ASSERT_TRUE(spawn({"mkdir", root + "/B/inner"}));
    ASSERT_TRUE(settled({{kFolders, "Folders", {"A", "B"}},
                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}},
                         {0, "C", {"c.jpg"}}}));

    // A's only folder removed while A holds a photo: A's tile becomes a group.
    ASSERT_TRUE(spawn({"rm", "-r", root + "/A/A-sub"}));
    ASSERT_TRUE(settled({{kFolders, "Folders", {"B"}},
                         {kPhotos, "Photos", {"one.jpg", "two.jpg"}},
                         {0, "C", {"c.jpg"}},
                         {0, "A", {"a.jpg"}}}));

    // The album's own photos removed: "Photos" stays, empty.
    ASSERT_TRUE(spawn({"rm", root + "/one.jpg", root + "/two.jpg"}));
    ASSERT_TRUE(settled({{kFolders, "Folders", {"B"}}, {kPhotos, "Photos", {}}, {0, "C", {"c.jpg"}}, {0, "A", {"a.jpg"}}}));

    // A folder shown as a group removed: the group goes, and so does its record.
    const std::size_t records = browsing.model->numAlbumRecords();
    ASSERT_TRUE(spawn({"rm", "-r", root + "/C"}));
    ASSERT_TRUE(settled({{kFolders, "Folders", {"B"}}, {kPhotos, "Photos", {}}, {0, "A", {"a.jpg"}}}));
    EXPECT_EQ(browsing.model->numAlbumRecords(), records - 1);
    EXPECT_EQ(groupIdNamed(*browsing.model, "C"), CPB_ModelAbstract::kNoId);

    // However much changed between two ticks, a tick announced it at most once.
    EXPECT_EQ(browsing.mostPerUpdate, 1);
}

} // namespace
