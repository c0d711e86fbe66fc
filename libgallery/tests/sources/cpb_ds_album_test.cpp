#include "sources/cpb_ds_album.h"

#include "sources/cpb_datasourceabstract.h"
#include "support/sourcetest.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Delivers each item's bytes (its path) in parts of 3 bytes; an item named "unreadable"
// stops after its first part.
class MemoryLoader : public CPB_DS_LoaderAbstract
{
public:
    ~MemoryLoader() override { stopThread(); }
    bool loadFileByParts(const std::shared_ptr<CPB_DS_Item>& item,
                         const std::function<void(const FILE_IN_PARTS_DATA&)>& function) override
    {
        const std::string bytes = item->path().toStdString();
        const uint32_t parts = static_cast<uint32_t>((bytes.size() + 2) / 3);
        for (uint32_t i = 0; i < parts; ++i) {
            FILE_IN_PARTS_DATA part;
            part.data = CByteArray(bytes.data() + i * 3, std::min<size_t>(3, bytes.size() - i * 3));
            part.partIndex = i;
            part.partsCount = parts;
            part.item = item;
            function(part);
            if (item->name() == CString("unreadable"))
                return false;
        }
        return true;
    }

protected:
    ZQImageFile realLoadImage(const std::shared_ptr<CPB_DS_Item>&, const LoadParams&, BaseImageInfo&) override
    {
        return {};
    }
    ZQImageFile realLoadThumbnail(const std::shared_ptr<CPB_DS_Item>&, const LoadParams&) override { return {}; }
};

// A source that keeps written files in memory and adds them to their album as items.
class MemorySource : public CPB_DataSourceAbstract
{
public:
    void init() override
    {
        CPB_DataSourceAbstract::init();
        setLoader(std::make_shared<MemoryLoader>());
    }
    uint32_t startWriteFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) override
    {
        const uint32_t id = allocWriteFileId();
        open[id] = {album, name.toStdString(), {}};
        started.push_back(name.toStdString());
        return id;
    }
    bool writePartOfFile(unsigned int id, const CByteArrayRef& bytes) override
    {
        if (!open.count(id) || failWrites)
            return false;
        open[id].bytes.append(static_cast<const char*>(bytes.getData()), bytes.getSize());
        return true;
    }
    bool finishWriteFile(unsigned int id) override
    {
        if (!open.count(id))
            return false;
        Write write = open[id];
        open.erase(id);
        freeWriteFileId(id);
        const CString path = write.album->path() + "/" + CString(write.name);
        written[path.toStdString()] = write.bytes;
        write.album->addFile(path, CString(write.name));
        return true;
    }
    void cancelWriteFile(unsigned int id) override
    {
        if (open.erase(id)) {
            ++cancelled;
            freeWriteFileId(id);
        }
    }
    bool canImportPhotosIntoAlbum(const std::shared_ptr<const CPB_DS_Album>&) const override { return true; }
    bool canImportAlbumsIntoAlbum(const std::shared_ptr<const CPB_DS_Album>&) const override { return true; }
    bool canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) const override
    {
        if (name.isEmpty())
            return true;
        for (const auto& [id, sub] : album->albums())
            if (sub->name() == name)
                return false;
        return !refused.count(name.toStdString());
    }
    std::shared_ptr<CPB_DS_Album> createSystemAlbum(const std::shared_ptr<CPB_DS_Album>& parent,
                                                    const CString& name) override
    {
        auto album = std::make_shared<CPB_DS_Album>();
        album->setDataSource(weak_from_this());
        album->setPath(parent->path() + "/" + name);
        album->setName(name);
        album->setAlbumId(pathId(album->path()));
        parent->addAlbum(album);
        return album;
    }

    struct Write
    {
        std::shared_ptr<CPB_DS_Album> album;
        std::string name;
        std::string bytes;
    };
    std::map<uint32_t, Write> open;
    std::map<std::string, std::string> written;
    std::vector<std::string> started;
    std::set<std::string> refused;
    int cancelled = 0;
    bool failWrites = false;
};

std::shared_ptr<MemorySource> makeSource(const std::string& rootPath)
{
    auto source = std::make_shared<MemorySource>();
    source->init();
    source->rootAlbum()->setPath(CString(rootPath));
    return source;
}

// Items of another source (an album named "from") with the given names.
struct Origin
{
    std::shared_ptr<MemorySource> source = makeSource("/from");
    std::shared_ptr<CPB_DS_Album> album(const std::string& name, const std::vector<std::string>& files)
    {
        auto a = std::make_shared<CPB_DS_Album>();
        a->setDataSource(source);
        a->setName(CString(name));
        a->setPath(CString("/from/" + name));
        a->setAlbumId(source->pathId(a->path()));
        for (const std::string& file : files)
            a->addFile(a->path() + "/" + CString(file), CString(file));
        return a;
    }
    std::shared_ptr<CPB_DS_Item> item(const std::string& name)
    {
        auto i = std::make_shared<CPB_DS_Item>();
        i->setName(CString(name));
        i->setPath(CString("/from/" + name));
        i->setItemId(source->pathId(i->path()));
        i->setLoader(source->loader());
        return i;
    }
};

// Records the album's emissions in order, as "+1,2" and "-3".
struct Emissions
{
    explicit Emissions(CPB_DS_Album& album)
    {
        connections += album.signal_itemsAdded().connect([this](std::vector<unsigned int> ids) { add('+', ids); });
        connections += album.signal_itemsRemoved().connect([this](std::vector<unsigned int> ids) { add('-', ids); });
        connections += album.signal_albumsAdded().connect([this](std::vector<unsigned int> ids) { add('A', ids); });
        connections += album.signal_albumsRemoved().connect([this](std::vector<unsigned int> ids) { add('R', ids); });
    }
    void add(char kind, const std::vector<unsigned int>& ids)
    {
        std::string text(1, kind);
        for (size_t i = 0; i < ids.size(); ++i)
            text += (i ? "," : "") + std::to_string(ids[i]);
        list.push_back(text);
    }
    std::vector<std::string> list;
    CSlotHolder connections;
};

std::shared_ptr<CPB_DS_Item> item(uint32_t id)
{
    auto i = std::make_shared<CPB_DS_Item>();
    i->setItemId(id);
    i->setName(CString("n") + CString(id));
    return i;
}

TEST(AlbumChanges, RunsOfLikeChangesAreEmittedOncePerInterval)
{
    auto album = std::make_shared<CPB_DS_Album>();
    Emissions emitted(*album);
    album->addFile(item(3));
    album->onUpdate(500.0f);
    emitted.list.clear();

    album->addFile(item(1));
    album->addFile(item(2));
    album->addFile(item(2)); // the same id again: one addition
    album->removeFile(3);
    album->removeFile(99); // unknown: nothing
    album->addFile(item(4));
    album->onUpdate(499.0f);
    EXPECT_TRUE(emitted.list.empty());
    album->onUpdate(1.0f);
    EXPECT_EQ(emitted.list, (std::vector<std::string>{"+1,2", "-3", "+4"}));
    EXPECT_EQ(album->fileIds(), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_NE(album->fileById(2), nullptr);
    EXPECT_EQ(album->fileById(2)->album(), album);
}

TEST(AlbumChanges, AddRemoveAddOfOneIdGivesThreeEmissions)
{
    auto album = std::make_shared<CPB_DS_Album>();
    Emissions emitted(*album);
    album->addFile(item(7));
    album->removeFile(7);
    album->addFile(item(7));
    album->onUpdate(600.0f);
    EXPECT_EQ(emitted.list, (std::vector<std::string>{"+7", "-7", "+7"}));
}

TEST(AlbumChanges, SubAlbumsReportInTheTickOfTheirParent)
{
    auto root = std::make_shared<CPB_DS_Album>();
    auto sub = std::make_shared<CPB_DS_Album>();
    sub->setAlbumId(10);
    Emissions rootEmitted(*root);
    Emissions subEmitted(*sub);
    root->addAlbum(sub);
    root->addAlbum(sub); // already there
    sub->addFile(item(1));
    root->onUpdate(250.0f);
    EXPECT_TRUE(rootEmitted.list.empty());
    EXPECT_TRUE(subEmitted.list.empty());
    root->onUpdate(250.0f);
    EXPECT_EQ(rootEmitted.list, (std::vector<std::string>{"A10"}));
    EXPECT_EQ(subEmitted.list, (std::vector<std::string>{"+1"}));
    root->removeAlbum(10);
    root->removeAlbum(10);
    root->onUpdate(500.0f);
    EXPECT_EQ(rootEmitted.list.back(), "R10");
    EXPECT_EQ(root->numAlbums(), 0u);
}

TEST(AlbumChanges, RemovingAllFilesReportsEachInListOrder)
{
    auto album = std::make_shared<CPB_DS_Album>();
    Emissions emitted(*album);
    for (const uint32_t id : {5u, 2u, 9u})
        album->addFile(item(id));
    album->removeAllFiles();
    album->onUpdate(500.0f);
    EXPECT_EQ(emitted.list, (std::vector<std::string>{"+5,2,9", "-5,2,9"}));
    EXPECT_EQ(album->numFiles(), 0u);
}

TEST(AlbumFiles, PathsWhoseHashesCollideAreBothKept)
{
    const auto [first, second] = gallerytest::collidingNames("/photos", "IMG_");
    ASSERT_NE(first, second);
    // Without a data source, and with one: neither file is dropped.
    auto lone = std::make_shared<CPB_DS_Album>();
    auto source = makeSource("/photos");
    for (const auto& album : {lone, source->rootAlbum()}) {
        album->addFile(CString("/photos/" + first), CString(first));
        album->addFile(CString("/photos/" + second), CString(second));
        album->addFile(CString("/photos/" + second), CString(second)); // the same file again
        ASSERT_EQ(album->numFiles(), 2u);
        EXPECT_TRUE(album->existFileWithName(CString(first)));
        EXPECT_TRUE(album->existFileWithName(CString(second)));
        const std::vector<uint32_t> ids = album->fileIds();
        EXPECT_NE(ids[0], ids[1]);
    }
    EXPECT_EQ(source->rootAlbum()->fileById(source->pathId(CString("/photos/" + second)))->name(),
              CString(second));
}

TEST(AlbumPaste, TakenNamesGetTheFirstFreeNumber)
{
    struct Case
    {
        std::vector<std::string> present;
        std::string pasted;
        std::string written; // empty: the paste stops before any write
    };
    std::vector<std::string> all98{"x.jpg"};
    for (int n = 1; n <= 98; ++n)
        all98.push_back("x_" + std::to_string(n) + ".jpg");
    const Case cases[] = {
        {{}, "IMG_1.JPG", "IMG_1.JPG"},
        {{"IMG_1.JPG", "IMG_1_1.JPG"}, "IMG_1.JPG", "IMG_1_2.JPG"},
        {{"README"}, "README", "README_1"},
        {{"a.b.c"}, "a.b.c", "a.b_1.c"},
        {{".profile"}, ".profile", "_1.profile"},
        {all98, "x.jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        auto source = makeSource("/to");
        const auto target = source->rootAlbum();
        for (const std::string& name : c.present)
            target->addFile(CString("/to/" + name), CString(name));
        Origin origin;
        const bool copied = target->copyItems({origin.item(c.pasted)}, {});
        EXPECT_EQ(copied, !c.written.empty());
        if (c.written.empty()) {
            EXPECT_TRUE(source->started.empty());
            continue;
        }
        ASSERT_EQ(source->started, std::vector<std::string>{c.written});
        EXPECT_EQ(source->written["/to/" + c.written], "/from/" + c.pasted);
        EXPECT_TRUE(target->existFileWithName(CString(c.written)));
    }
}

TEST(AlbumPaste, AFailedPartCancelsThatWriteAndThePasteGoesOnReportingIt)
{
    auto source = makeSource("/to");
    Origin origin;
    source->failWrites = true;
    CPB_ImportReport report;
    EXPECT_FALSE(source->rootAlbum()->copyItems({origin.item("a.jpg"), origin.item("b.jpg")}, {}, &report));
    EXPECT_EQ(source->cancelled, 2);
    EXPECT_EQ(source->started.size(), 2u);
    EXPECT_TRUE(source->open.empty());
    EXPECT_FALSE(report.stopped);
    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0].name, CString("a.jpg"));
    EXPECT_EQ(report.failed[1].name, CString("b.jpg"));

    auto second = makeSource("/to");
    auto unreadable = origin.item("c.jpg");
    unreadable->setName(CString("unreadable"));
    EXPECT_FALSE(second->rootAlbum()->copyItems({unreadable}, {}));
    EXPECT_EQ(second->cancelled, 1);
    EXPECT_TRUE(second->written.empty());

    // An item whose loader is gone is skipped; a null item too.
    auto third = makeSource("/to");
    auto orphan = origin.item("d.jpg");
    orphan->setLoader(nullptr);
    EXPECT_TRUE(third->rootAlbum()->copyItems({orphan, nullptr, origin.item("e.jpg")}, {}));
    EXPECT_EQ(third->started, std::vector<std::string>{"e.jpg"});
}

TEST(AlbumPaste, AlbumsAreCopiedUnderFreeNamesAndAStopEndsEverything)
{
    auto source = makeSource("/to");
    source->refused = {"Stack", "Stack_1"};
    Origin origin;
    auto stack = origin.album("Stack", {"1.jpg", "2.jpg"});
    auto deeper = origin.album("deeper", {"3.jpg"});
    stack->addAlbum(deeper);
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setAlbums({stack});
    ASSERT_TRUE(source->rootAlbum()->canImportClipboard(clipboard));
    int done = 0;
    source->rootAlbum()->importData(clipboard, [&](bool&) { ++done; });
    EXPECT_EQ(done, 3);
    const auto albums = source->rootAlbum()->albums();
    ASSERT_EQ(albums.size(), 1u);
    const auto copied = albums.begin()->second;
    EXPECT_EQ(copied->name(), CString("Stack_2"));
    EXPECT_EQ(copied->numFiles(), 2u);
    ASSERT_EQ(copied->numAlbums(), 1u);
    EXPECT_EQ(copied->albums().begin()->second->numFiles(), 1u);

    // A stop asked for after the first file leaves exactly that file; no album is copied.
    auto stopped = makeSource("/to2");
    auto both = std::make_shared<CPB_Clipboard>();
    both->setItems({origin.item("a.jpg"), origin.item("b.jpg")});
    both->setAlbums({stack});
    stopped->rootAlbum()->importData(both, [](bool& stop) { stop = true; });
    EXPECT_EQ(stopped->written.size(), 1u);
    EXPECT_EQ(stopped->rootAlbum()->numAlbums(), 0u);
}

TEST(AlbumPaste, CountsAndEmptyClipboards)
{
    auto source = makeSource("/to");
    Origin origin;
    auto album = origin.album("three", {"1.jpg", "2.jpg", "3.jpg"});
    album->addAlbum(origin.album("four", {"4.jpg", "5.jpg", "6.jpg", "7.jpg"}));
    auto clipboard = std::make_shared<CPB_Clipboard>();
    clipboard->setItems({origin.item("a.jpg"), origin.item("b.jpg")});
    clipboard->setAlbums({album});
    EXPECT_EQ(source->rootAlbum()->calcNumItemsToImportInData(clipboard), 9u);
    EXPECT_EQ(source->rootAlbum()->calcNumItemsToImportInData(nullptr), 0u);

    auto empty = std::make_shared<CPB_Clipboard>();
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(source->rootAlbum()->canImportClipboard(empty));
    EXPECT_FALSE(source->rootAlbum()->canImportClipboard(nullptr));
    source->rootAlbum()->importData(empty, {});
    EXPECT_TRUE(source->started.empty());
    empty->setItems({origin.item("a.jpg")});
    EXPECT_FALSE(empty->empty());

    // Without a data source nothing can be pasted.
    auto lone = std::make_shared<CPB_DS_Album>();
    EXPECT_FALSE(lone->canImportClipboard(clipboard));
    EXPECT_FALSE(lone->copyItems({origin.item("a.jpg")}, {}));
    EXPECT_FALSE(lone->copyAlbums({album}, {}));
}

} // namespace
