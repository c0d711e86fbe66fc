// Changing a child list while it is being walked: a widget that removes itself or a sibling,
// reorders the list or destroys its own parent from inside an event. Nobody else is skipped,
// nobody removed is visited, and (under AddressSanitizer) no freed widget is touched.
#include "support/recordingwidget.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Tree
{
    Journal journal;
    std::shared_ptr<RecordingWidget> root;
    std::map<std::string, std::weak_ptr<RecordingWidget>> nodes;

    explicit Tree(std::initializer_list<const char*> names)
    {
        root = RecordingWidget::make("root", &journal);
        for (const char* n : names) {
            auto w = RecordingWidget::make(n, &journal);
            root->children().addChild(w);
            nodes[n] = w;   // the list holds the only strong reference
        }
        journal.clear();
    }
    std::shared_ptr<RecordingWidget> at(const std::string& name) { return nodes[name].lock(); }
};

} // namespace

TEST(WidgetChildrenWalk, RemovingDuringABroadcastSkipsNobodyAndVisitsNoRemovedWidget)
{
    struct Case
    {
        const char* what;
        const char* actor;
        std::vector<const char*> removes;
        Journal visited;
        std::vector<const char*> gone;
    } cases[] = {
        {"itself and its later sibling", "a", {"a", "b"}, {"a:Update", "c:Update", "d:Update"}, {"a", "b"}},
        {"itself and its earlier sibling", "b", {"b", "a"}, {"a:Update", "b:Update", "c:Update", "d:Update"},
         {"a", "b"}},
        {"an earlier sibling only", "c", {"a"}, {"a:Update", "b:Update", "c:Update", "d:Update"}, {"a"}},
        {"the last one removes everybody", "d", {"a", "b", "c", "d"}, {"a:Update", "b:Update", "c:Update", "d:Update"},
         {"a", "b", "c", "d"}},
        {"the first one removes everybody else", "a", {"b", "c", "d"}, {"a:Update"}, {"b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree({"a", "b", "c", "d"});
        std::vector<std::weak_ptr<RecordingWidget>> targets;
        for (const char* name : c.removes)
            targets.push_back(tree.nodes[name]);
        tree.at(c.actor)->onEvent(CGuiEvent::Update, [&tree, targets](RecordingWidget&, CGuiEvent::EventType) {
            for (const auto& t : targets)
                tree.root->children().removeChild(std::static_pointer_cast<CWidget>(t.lock()));
        });
        tree.root->children().update(10.0f);
        EXPECT_EQ(tree.journal, c.visited);
        for (const char* name : c.gone)
            EXPECT_EQ(tree.at(name), nullptr) << name << " is still alive";

        // The next walk sees only what is left, once each.
        tree.journal.clear();
        tree.root->children().update(10.0f);
        EXPECT_EQ(tree.journal.size(), 4u - c.gone.size());
    }
}

TEST(WidgetChildrenWalk, ReorderingOrAddingDuringAWalkVisitsEachOriginalChildOnce)
{
    Tree tree({"a", "b", "c"});
    tree.at("a")->onEvent(CGuiEvent::Update, [&tree](RecordingWidget&, CGuiEvent::EventType) {
        tree.root->children().moveToTop(tree.at("b"));
        tree.at("c")->setAlwaysOnTop(true);
        auto late = RecordingWidget::make("late", &tree.journal);
        tree.root->children().addChild(late);
        tree.nodes["late"] = late;
    });
    tree.root->children().update(1.0f);
    // The late child got its parent's density when added, but not this walk's update.
    EXPECT_EQ(tree.journal, (Journal {"a:Update", "late:Density", "b:Update", "c:Update"}));
    EXPECT_EQ(tree.root->children().numChildren(), 4u);
}

TEST(WidgetChildrenWalk, AWidgetRemovingItsParentFromInsideItsOwnEventFreesTheSubtreeSafely)
{
    Journal journal;
    RecordingWidget::liveCount() = 0;
    auto top = RecordingWidget::make("top", &journal);
    {
        auto parent = RecordingWidget::make("parent", &journal);
        top->children().addChild(parent);
        for (const char* n : {"x", "y", "z"})
            parent->children().addChild(RecordingWidget::make(n, &journal));
        auto sibling = RecordingWidget::make("sibling", &journal);
        top->children().addChild(sibling);
        // x drops its whole branch, itself included, while the branch's list is being walked.
        auto x = std::static_pointer_cast<RecordingWidget>(parent->children().child(0));
        x->onEvent(CGuiEvent::Update, [&top](RecordingWidget& self, CGuiEvent::EventType) {
            top->children().removeChild(self.parent());
        });
    }
    EXPECT_EQ(RecordingWidget::liveCount(), 6);
    journal.clear();
    CUpdateEvent tick(5.0f);
    top->children().runEvent(&tick);
    // The walk holds the removed branch until it has passed it, so its own list is finished;
    // the top list's next child still gets the event, and then the branch is freed.
    EXPECT_EQ(journal, (Journal {"parent:Update", "x:Update", "y:Update", "z:Update", "sibling:Update"}));
    EXPECT_EQ(RecordingWidget::liveCount(), 2);
    EXPECT_EQ(top->children().numChildren(), 1u);
}

TEST(WidgetChildrenWalk, DestroyingTheListOwnerInsideADrawStopsTheWalkWithoutTouchingIt)
{
    Journal journal;
    RecordingWidget::liveCount() = 0;
    auto holder = std::make_shared<std::shared_ptr<RecordingWidget>>(RecordingWidget::make("owner", &journal));
    for (const char* n : {"a", "b"})
        (*holder)->children().addChild(RecordingWidget::make(n, &journal));
    auto a = std::static_pointer_cast<RecordingWidget>((*holder)->children().child(0));
    // Reached from the owner's list without anybody else holding the owner.
    CWidgetChildren& list = (*holder)->children();
    a->onEvent(CGuiEvent::Reset, [holder](RecordingWidget&, CGuiEvent::EventType) { holder->reset(); });
    a.reset();
    journal.clear();
    list.resetAllObjects();
    EXPECT_EQ(journal, Journal {"a:Reset"});
    EXPECT_EQ(RecordingWidget::liveCount(), 0);
}

TEST(WidgetChildrenWalk, RemovalTellsTheDesktopAndTheListsDestructorReleasesChildren)
{
    Journal journal;
    RecordingWidget::liveCount() = 0;
    auto root = RecordingWidget::make("root", &journal);
    std::weak_ptr<CWidget> child = [&] {
        auto c = RecordingWidget::make("c", &journal);
        root->children().addChild(c);
        return std::weak_ptr<CWidget>(c);
    }();
    EXPECT_FALSE(root->children().removeChild(std::size_t(5)));
    EXPECT_FALSE(root->children().removeChild(std::shared_ptr<CWidget>()));
    EXPECT_EQ(RecordingWidget::liveCount(), 2);
    root.reset();
    EXPECT_TRUE(child.expired());
    EXPECT_EQ(RecordingWidget::liveCount(), 0);
}
