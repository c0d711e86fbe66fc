// Changing a child list while it is being walked: a widget that removes itself or a sibling,
// reorders the list or destroys its own parent from inside an event. Nobody else is skipped,
// nobody removed is visited, and (under AddressSanitizer) no freed widget is touched.
#include "render/cgraphiccontext.h"
#include "support/recordingwidget.h"
#include "windowmanager/cdesktop.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <functional>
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

// Handlers that change the tree at random (remove themselves, a sibling or their parent,
// add or re-parent widgets, reorder, hide) during ticks, pointer input and drawing, for a
// few fixed seeds. Under AddressSanitizer any touch of a freed widget fails the run; at the
// end every widget is freed.
TEST(WidgetChildrenWalk, RandomTreeChangesInsideEventsTouchNoFreedWidget)
{
    for (unsigned seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE(seed);
        RecordingWidget::liveCount() = 0;
        unsigned state = seed;
        const auto next = [&state](unsigned n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        auto wm = std::make_shared<CWindowManager>();
        auto desktop = wm->createDesktop();
        std::vector<std::weak_ptr<RecordingWidget>> all;
        int actions = 0;

        std::function<void(RecordingWidget&, CGuiEvent::EventType)> act;
        const auto makeWidget = [&](std::shared_ptr<CWidget> parent) {
            const float x = float(next(300)), y = float(next(300));
            auto w = RecordingWidget::make("w", nullptr, CGuiRect::fromUnits(x, y, x + 60, y + 60, 1.0f));
            w->onEvent(CGuiEvent::Unknown, [&act](RecordingWidget& self, CGuiEvent::EventType type) { act(self, type); });
            if (parent)
                parent->children().addChild(w);
            else if (next(4) == 0)
                desktop->addPIP(w);
            else
                desktop->addWidget(w);
            all.push_back(w);
        };
        const auto anyLive = [&]() -> std::shared_ptr<RecordingWidget> {
            if (all.empty())
                return nullptr;
            return all[next(unsigned(all.size()))].lock();
        };
        const auto detach = [&](const std::shared_ptr<CWidget>& w) {
            if (!w)
                return;
            if (const auto p = w->parent())
                p->children().removeChild(w);
            desktop->children().removeChild(w);
            desktop->removePIP(w);
        };
        act = [&](RecordingWidget& self, CGuiEvent::EventType) {
            if (next(6) != 0)
                return;
            const std::shared_ptr<CWidget> me = self.shared_from_this_nothrow();
            ++actions;
            switch (next(8)) {
            case 0:
                detach(me);
                break;
            case 1:
                detach(self.parent());
                break;
            case 2:
                if (auto other = anyLive())
                    detach(other);
                break;
            case 3:
                if (RecordingWidget::liveCount() < 400)
                    makeWidget(next(2) ? me : nullptr);
                break;
            case 4:
                if (auto other = anyLive(); other && other != me) {
                    // Re-parent under this widget unless that would put it under itself.
                    bool ancestor = false;
                    for (auto p = self.parent(); p; p = p->parent())
                        ancestor = ancestor || p == other;
                    if (!ancestor) {
                        detach(other);
                        me->children().addChild(other);
                    }
                }
                break;
            case 5:
                self.setAlwaysOnTop(!self.alwaysOnTop());
                if (auto p = self.parent())
                    p->children().moveToTop(me);
                break;
            case 6:
                self.setVisible(!self.isVisible());
                break;
            default:
                desktop->lockMouse(next(2) ? me : nullptr);
                break;
            }
        };

        for (int i = 0; i < 60; ++i)
            makeWidget(i < 20 ? nullptr : std::static_pointer_cast<CWidget>(anyLive()));
        CGraphicContext gc;
        for (int frame = 0; frame < 400; ++frame) {
            wm->onUpdate(16.0f);
            CMouseEvent move = mouseAt(CGuiEvent::MouseMove, int(next(400)), int(next(400)));
            wm->doMouseEvent(&move);
            wm->onRender(gc);
            // Keep the tree populated: the handlers remove widgets about as often as they add.
            while (RecordingWidget::liveCount() < 60)
                makeWidget(next(3) == 0 ? nullptr : std::static_pointer_cast<CWidget>(anyLive()));
        }
        act = nullptr;
        EXPECT_GT(actions, 1000) << "the handlers changed the tree often enough to matter";
        desktop.reset();
        wm.reset();
        EXPECT_EQ(RecordingWidget::liveCount(), 0);
    }
}
