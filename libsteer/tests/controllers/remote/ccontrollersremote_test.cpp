// The root controller set: which controllers it holds under which ids, accessors that
// answer empty for an id without a controller, initialisation, ticks and deinitialisation
// in ascending id.
#include "controllers/remote/ccntmain.h"
#include "controllers/remote/ccontrollersremote.h"
#include "controllers/remote/ccustomactions.h"
#include "utilities/cimagesaver.h"

#include "support/cntcorefixture.h"

#include <gtest/gtest.h>

using qrtest::CoreRuntime;
using qrtest::journal;
using qrtest::makeRecording;
using qrtest::RecordingController;
using qrtest::RecordingMakers;
using Set = CControllersRemote;

TEST(RootControllerSet, HasATableRowForEachOfItsControllersInCreationOrder)
{
    const std::vector<Set::ControllerFactory>& rows = Set::controllerFactories();
    std::vector<int> ids;
    for (const Set::ControllerFactory& row : rows)
        ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<int>{16, 0, 1, 3, 4, 5, 6, 2, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23}));
    // The main script controller's, the main window's, the live view's, the settings tools', the continuous-shooting
    // and time-lapse tools' and the preference pages' classes are part of the library so far.
    std::vector<int> missing;
    for (Set::ControllerType id : Set::missingControllers())
        missing.push_back(id);
    EXPECT_EQ(missing, std::vector<int>{}) << "every controller of the set has its maker";
    EXPECT_STREQ(rows.front().className, "CCntMain");
}

TEST(RootControllerSet, AccessorsAnswerEmptyForIdsWithoutAController)
{
    auto set = std::make_shared<Set>();
    // Before init nothing is there, and nothing throws.
    EXPECT_FALSE(set->mainController());
    EXPECT_FALSE(set->controller(Set::ctMainWindow));
    EXPECT_FALSE(set->customActions());
    EXPECT_FALSE(set->imageSaver());

    CoreRuntime runtime;
    const std::shared_ptr<Set> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->mainController());
    EXPECT_EQ(root->controller(Set::ctMain), root->mainController());
    EXPECT_TRUE(root->customActions());
    EXPECT_TRUE(root->imageSaver());
    for (Set::ControllerType id : Set::missingControllers())
        EXPECT_FALSE(root->controller(id)) << id;
    EXPECT_FALSE(root->controller(Set::ControllerType(15)));
    // The main script controller is attached to the set.
    EXPECT_EQ(root->mainController()->controllers(), root);
}

TEST(RootControllerSet, InitialisesTicksAndDeinitialisesInAscendingId)
{
    RecordingMakers makers{{Set::ctPrefUserDefines, &makeRecording<23>},
                           {Set::ctMainWindow, &makeRecording<0>},
                           {Set::ctKlvFocusBracketing, &makeRecording<14>},
                           {Set::ctEventTriggers, &makeRecording<17>},
                           {Set::ctFocusBracketing, &makeRecording<5>}};
    CoreRuntime runtime;
    const std::shared_ptr<Set> root = runtime.createRootSet();
    ASSERT_TRUE(root);
    EXPECT_EQ(journal(), (std::vector<std::string>{"0:init", "5:init", "14:init", "17:init", "23:init"}));

    for (Set::ControllerType id : {Set::ctMainWindow, Set::ctFocusBracketing, Set::ctKlvFocusBracketing,
                                   Set::ctEventTriggers, Set::ctPrefUserDefines})
        root->controllerAs<RecordingController>(id)->rec().noteUpdates = true;
    journal().clear();
    root->onUpdate(10.f);
    root->onUpdateCore(10.f);
    EXPECT_EQ(journal(), (std::vector<std::string>{"0:update", "5:update", "14:update", "17:update", "23:update",
                                                   "0:updateCore", "5:updateCore", "14:updateCore", "17:updateCore",
                                                   "23:updateCore"}));

    journal().clear();
    root->deinit();
    EXPECT_EQ(journal(), (std::vector<std::string>{"0:deinit", "5:deinit", "14:deinit", "17:deinit", "23:deinit"}));
    EXPECT_FALSE(root->customActions());
    EXPECT_FALSE(root->imageSaver());
    // Each controller is deinitialised once, however often the set is.
    journal().clear();
    root->deinit();
    EXPECT_TRUE(journal().empty());
}
