// The browser model's groups and tiles: ids and display order, the signals of each change
// and the one change signal per tick, and removals in bulk that keep the order.
#include "cpb_modelabstract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr unsigned int kNoId = CPB_ModelAbstract::kNoId;

std::shared_ptr<CPBM_GroupItem> tile(const char* name = "tile")
{
    auto item = std::make_shared<CPBM_GroupItem>();
    item->name = name;
    return item;
}

// Counts every emission of a model's signals.
struct Recorder
{
    explicit Recorder(CPB_ModelAbstract& model)
    {
        connections += model.signal_changed().connect([this] { ++changed; });
        connections += model.signal_groupAdded().connect([this](unsigned int id) { groupsAdded.push_back(id); });
        connections += model.signal_groupRemoved().connect([this](unsigned int id) { groupsRemoved.push_back(id); });
        connections += model.signal_itemAdded().connect(
            [this](unsigned int group, unsigned int item) { itemsAdded.emplace_back(group, item); });
        connections += model.signal_itemRemoved().connect(
            [this](unsigned int group, unsigned int item) { itemsRemoved.emplace_back(group, item); });
    }
    int changed = 0;
    std::vector<unsigned int> groupsAdded;
    std::vector<unsigned int> groupsRemoved;
    std::vector<std::pair<unsigned int, unsigned int>> itemsAdded;
    std::vector<std::pair<unsigned int, unsigned int>> itemsRemoved;
    CSlotHolder connections;
};

std::vector<unsigned int> order(const CPBM_GroupOfItems& group)
{
    std::vector<unsigned int> ids;
    for (unsigned long i = 0; i < group.numItems(); ++i)
        ids.push_back(group.itemIdByOrd(i));
    return ids;
}

TEST(BrowserModel, GroupsKeepInsertionOrderAndRefuseATakenId)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    Recorder rec(*model);
    EXPECT_TRUE(model->addGroupOfItems("five", 5));
    EXPECT_TRUE(model->addGroupOfItems("two", 2));
    EXPECT_TRUE(model->addGroupOfItems("nine", 9));
    EXPECT_FALSE(model->addGroupOfItems("again", 2));

    ASSERT_EQ(model->numGroups(), 3u);
    EXPECT_EQ(model->groupIdByOrd(0), 5u);
    EXPECT_EQ(model->groupIdByOrd(1), 2u);
    EXPECT_EQ(model->groupIdByOrd(2), 9u);
    EXPECT_EQ(model->groupIdByOrd(3), kNoId);
    EXPECT_EQ(model->groupById(2)->name(), CString("two"));
    EXPECT_EQ(model->groupById(2)->groupId(), 2u);
    EXPECT_EQ(model->groupById(2)->model(), model);
    EXPECT_EQ(model->groupById(4), nullptr);
    EXPECT_EQ(rec.groupsAdded, (std::vector<unsigned int>{5, 2, 9}));

    model->removeGroup(2);
    model->removeGroup(77);
    EXPECT_EQ(rec.groupsRemoved, (std::vector<unsigned int>{2}));
    EXPECT_EQ(model->groupIdByOrd(1), 9u);
}

TEST(BrowserModel, OneChangeSignalPerTickWhateverChanged)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    Recorder rec(*model);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 0);

    model->addGroupOfItems("g", 1);
    const auto group = model->groupById(1);
    group->addItem(1, tile());
    group->addItem(2, tile());
    group->addItem(3, tile());
    EXPECT_EQ(rec.itemsAdded.size(), 3u);
    EXPECT_EQ(rec.changed, 0);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 1);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 1);

    // Clearing all groups says nothing per group, but the next tick announces it.
    model->clearGroups();
    EXPECT_EQ(model->numGroups(), 0u);
    EXPECT_TRUE(rec.groupsRemoved.empty());
    model->onUpdate();
    EXPECT_EQ(rec.changed, 2);

    // A change made while the change signal runs is announced at the next tick.
    CSlot again = model->signal_changed().connect([&] {
        if (rec.changed == 3)
            model->addGroupOfItems("late", 3);
    });
    model->addGroupOfItems("first", 2);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 3);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 4);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 4);
}

TEST(BrowserModel, AddItemStampsTheItemAndKeepsTheFirstOfAnId)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    Recorder rec(*model);
    model->addGroupOfItems("g", 4);
    const auto group = model->groupById(4);

    const auto stray = tile();
    stray->id = 42;
    group->addItem(kNoId, stray);
    group->addItem(3, nullptr);
    EXPECT_EQ(stray->id, 42u);
    EXPECT_EQ(group->numItems(), 0u);

    const auto first = tile("first");
    const auto second = tile("second");
    group->addItem(7, first);
    group->addItem(7, second);
    EXPECT_EQ(second->id, 7u);
    EXPECT_EQ(second->group.lock(), group);
    EXPECT_EQ(group->itemById(7), first);
    EXPECT_EQ(group->numItems(), 1u);
    EXPECT_EQ(rec.itemsAdded, (std::vector<std::pair<unsigned int, unsigned int>>{{4, 7}}));
    EXPECT_TRUE(group->itemExist(7));
    EXPECT_FALSE(group->itemExist(8));
    EXPECT_EQ(group->itemIdByOrd(1), kNoId);
}

TEST(BrowserModel, RemoveItemSignalsEvenAnAbsentIdAndLeavesTheTileWhole)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->addGroupOfItems("g", 1);
    const auto group = model->groupById(1);
    const auto item = tile("kept");
    group->addItem(5, item);
    model->onUpdate();
    Recorder rec(*model);

    group->removeItem(5);
    group->removeItem(6);
    EXPECT_EQ(rec.itemsRemoved, (std::vector<std::pair<unsigned int, unsigned int>>{{1, 5}, {1, 6}}));
    EXPECT_EQ(group->numItems(), 0u);
    EXPECT_EQ(item->id, 5u);
    EXPECT_EQ(item->name, CString("kept"));
    EXPECT_EQ(item->group.lock(), group);
    model->onUpdate();
    EXPECT_EQ(rec.changed, 1);

    // A removed group stays intact for whoever holds it.
    group->addItem(8, tile());
    model->removeGroup(1);
    EXPECT_EQ(group->numItems(), 1u);
}

TEST(BrowserModel, BulkRemovalsKeepTheOrderOfTheRest)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->addGroupOfItems("g", 1);
    const auto group = model->groupById(1);
    std::vector<unsigned int> expected;
    for (unsigned int id = 10000; id > 0; --id) {
        group->addItem(id * 3, tile());
        expected.push_back(id * 3);
    }
    // Every other one goes, with reads by position now and then in between.
    std::vector<unsigned int> kept;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i % 2) {
            group->removeItem(expected[i]);
        } else {
            kept.push_back(expected[i]);
        }
        if (i % 1001 == 0) {
            EXPECT_NE(group->itemIdByOrd(0), kNoId);
        }
    }
    for (const unsigned int id : {1u, 2u, 4u})
        group->addItem(id, tile());
    kept.insert(kept.end(), {1u, 2u, 4u});
    EXPECT_EQ(order(*group), kept);
    EXPECT_EQ(group->itemIds(), kept);
    for (const unsigned int id : kept)
        group->removeItem(id);
    EXPECT_EQ(group->numItems(), 0u);
    EXPECT_EQ(group->itemIdByOrd(0), kNoId);
    group->addItem(9, tile());
    EXPECT_EQ(order(*group), (std::vector<unsigned int>{9}));
}

TEST(BrowserModel, AGroupWhoseModelDiedStillHoldsItems)
{
    std::shared_ptr<CPBM_GroupOfItems> group;
    {
        auto model = std::make_shared<CPB_ModelAbstract>();
        model->addGroupOfItems("g", 1);
        group = model->groupById(1);
    }
    EXPECT_EQ(group->model(), nullptr);
    group->addItem(3, tile());
    group->addItem(4, tile());
    group->removeItem(3);
    EXPECT_EQ(order(*group), (std::vector<unsigned int>{4}));
    group->clear();
    EXPECT_EQ(group->numItems(), 0u);

    // A model not held by a shared pointer makes groups without a model link.
    CPB_ModelAbstract plain;
    EXPECT_TRUE(plain.addGroupOfItems("g", 1));
    EXPECT_EQ(plain.groupById(1)->model(), nullptr);
}

TEST(BrowserModel, BaseOperationsAnswerNeutrally)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->init();
    EXPECT_TRUE(model->name().isEmpty());
    EXPECT_FALSE(model->canMoveUp());
    EXPECT_EQ(model->moveUp(), nullptr);
    EXPECT_FALSE(model->canImport(nullptr));
    EXPECT_FALSE(model->canCreateAlbum());
    EXPECT_FALSE(model->createAlbum("x"));
    EXPECT_FALSE(model->createAlbumIntoGroup(1, "x"));
    EXPECT_EQ(model->numItemsToImport(nullptr), 0u);
}

// Lookups from another thread while the GUI thread adds and removes tiles in bulk.
TEST(BrowserModelRace, LookupsWhileTilesComeAndGo)
{
    auto model = std::make_shared<CPB_ModelAbstract>();
    model->addGroupOfItems("g", 1);
    const auto group = model->groupById(1);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::thread reader([&] {
        started = true;
        while (!done) {
            const unsigned long n = group->numItems();
            const unsigned int id = group->itemIdByOrd(n / 2);
            const auto item = group->itemById(id);
            if (item && item->id != id)
                ++faults;
            model->onUpdate();
        }
    });
    while (!started)
        std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        for (unsigned int id = 1; id <= 500; ++id)
            group->addItem(id, tile());
        for (unsigned int id = 1; id <= 500; id += 2)
            group->removeItem(id);
        group->clear();
    }
    done = true;
    reader.join();
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
