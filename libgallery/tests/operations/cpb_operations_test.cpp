// The operations registry and the threaded operation base: the four operations by group,
// the menu they make, the current operation forgotten only when that very operation
// finishes, and one thread per run.
#include "operations/cpb_operations.h"

#include "operations/cpb_fileoperations.h"
#include "operations/cpb_focusstacking/cpb_focusstacking.h"
#include "support/operationstest.h"

#include "widgets/cmenu.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace gallerytest;

namespace {

// A model whose paste runs until the test releases it.
class GatedModel : public CPB_OperationsModel
{
public:
    bool canImport(const std::shared_ptr<CPB_Clipboard>&) const override { return true; }
    uint64_t numItemsToImport(const std::shared_ptr<CPB_Clipboard>&) override { return 1; }
    void importData(const std::shared_ptr<CPB_Clipboard>&, const std::function<void(bool&)>&,
                    CPB_ImportReport*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++runs;
        wake.wait(lock, [this] { return open; });
    }
    void importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int,
                             const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report) override
    {
        importData(clipboard, onFileDone, report);
    }
    bool canCreateAlbum() const override { return false; }
    bool createAlbum(const CString&) override { return false; }
    bool createAlbumIntoGroup(unsigned int, const CString&) override { return false; }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    int runs = 0;
};

} // namespace

TEST(Operations, FourOperationsByGroup)
{
    CPB_Operations registry;
    registry.init(std::make_shared<RecordingBrowser>());
    const auto files = registry.operationsWithType(CPB_OperationBase::kFileGroup);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CPB_OperationCreate>(files[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<CPB_OperationCopy>(files[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<CPB_OperationPaste>(files[2]));
    const auto stacking = registry.operationsWithType(CPB_OperationBase::kStackingGroup);
    ASSERT_EQ(stacking.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CPB_FocusStacking>(stacking[0]));
    EXPECT_TRUE(registry.operationsWithType(CPB_OperationBase::kFirstGroup).empty());
    EXPECT_FALSE(registry.currentOperation());
}

// An empty menu gets four entries and one delimiter; a menu with entries is left alone.
// Before the menu shows, an entry follows its operation's canStart.
TEST(Operations, MenuEntriesAndTheirState)
{
    auto browser = std::make_shared<RecordingBrowser>();
    CPB_Operations registry;
    registry.init(browser);
    const std::vector<std::string> expected = {"cap_create", "ALS_COPY", "ALS_PASTE", "", "CC_Start_Focus_Stacking"};
    for (int round = 0; round < 2; ++round) {
        auto menu = std::make_shared<CMenu>();
        registry.showInMenu(menu);
        ASSERT_EQ(menu->numItems(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            if (expected[i].empty())
                EXPECT_FALSE(menu->item(i)->isClickable());
            else
                EXPECT_EQ(menu->item(i)->text(), CString(expected[i].c_str()));
        }
        registry.showInMenu(menu);
        EXPECT_EQ(menu->numItems(), expected.size()) << "a menu with entries is left alone";
        for (size_t i = 0; i < menu->numItems(); ++i)
            menu->item(i)->onShow();
        EXPECT_FALSE(menu->item(1)->enabled()) << "copy: nothing selected";
        EXPECT_FALSE(menu->item(2)->enabled()) << "paste: nothing copied, no model";
    }
}

// Only the operation that finishes clears the current one: a copy made while another
// operation runs leaves that operation current (the browser then still refuses to close).
TEST(Operations, CurrentOperationIsClearedOnlyByItsOwnFinish)
{
    auto browser = std::make_shared<RecordingBrowser>();
    CPB_Operations registry;
    registry.init(browser);
    auto model = std::make_shared<GatedModel>();
    browser->setModel(model);
    const std::shared_ptr<CPB_OperationBase> gated = registry.operationsWithType(2)[2]; // paste
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    CSlot slot = gated->signal_finished().connect([&] {
        std::lock_guard<std::mutex> guard(mutex);
        finished = true;
        wake.notify_all();
    });
    // The registry's menu action for an operation of its own, as the menu would run it.
    ASSERT_TRUE(registry.startFromMenu(gated));
    EXPECT_EQ(registry.currentOperation(), gated);
    EXPECT_FALSE(gated->start()) << "one run at a time";
    auto menu = std::make_shared<CMenu>();
    registry.showInMenu(menu);
    for (size_t i = 0; i < menu->numItems(); ++i) {
        menu->item(i)->onShow();
        if (menu->item(i)->isClickable()) {
            EXPECT_FALSE(menu->item(i)->enabled()) << "entry " << i << " while an operation runs";
        }
    }

    auto copy = std::dynamic_pointer_cast<CPB_OperationCopy>(registry.operationsWithType(2)[1]);
    ASSERT_TRUE(copy->start()); // finishes at once, on this thread
    EXPECT_EQ(registry.currentOperation(), gated) << "another operation's end leaves it current";

    model->release();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(wake.wait_for(lock, std::chrono::minutes(2), [&] { return finished; }));
    }
    EXPECT_FALSE(registry.currentOperation());
    EXPECT_EQ(model->runs, 1);
    menu->item(2)->onShow();
    EXPECT_TRUE(menu->item(2)->enabled()) << "paste follows canStart again";
}

// A menu choice that does not start (copy without a grid) does not stay current for good.
TEST(Operations, OperationThatDoesNotStartIsNotCurrent)
{
    auto browser = std::make_shared<RecordingBrowser>();
    browser->grid = false;
    CPB_Operations registry;
    registry.init(browser);
    EXPECT_FALSE(registry.startFromMenu(registry.operationsWithType(2)[1]));
    EXPECT_FALSE(registry.currentOperation());
}
