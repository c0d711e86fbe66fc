// The viewer controller set made by the core runtime: its main controller, ticked with the
// set, and the image files of a folder listed by what they hold, afresh on every listing.
#include "controllers/viewer/ccntviewermain.h"
#include "controllers/viewer/ccontrollersviewer.h"

#include "support/cntcorefixture.h"
#include "support/saverfixture.h"
#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qrtest::CoreRuntime;

namespace {

std::vector<std::string> sorted(const std::vector<CString>& names)
{
    std::vector<std::string> out;
    for (const CString& name : names)
        out.push_back(name.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(ViewerControllerSet, IsMadeByTheCoreAndTicksItsMainController)
{
    auto loose = std::make_shared<CControllersViewer>();
    EXPECT_FALSE(loose->main());

    CoreRuntime runtime;
    const auto set = std::dynamic_pointer_cast<CControllersViewer>(
        runtime.core->createControllers(nullptr, CCntCore::ctViewer));
    ASSERT_TRUE(set);
    EXPECT_EQ(runtime.core->numControllers(), 1);
    const std::shared_ptr<CCntViewerMain> main = set->main();
    ASSERT_TRUE(main);
    EXPECT_TRUE(set->deviceList());
    EXPECT_TRUE(set->serverList());

    // Its queue is drained by the core's tick.
    int heard = 0;
    CSignal<> signal;
    CSlot slot = signal.connect([&] { ++heard; });
    main->privatePart()->executionQueue().invokeQueued(signal);
    runtime.core->onUpdate();
    EXPECT_EQ(heard, 1);

    main->setPathToDatabase(CString("/somewhere/viewer.db"));
    EXPECT_EQ(main->pathToDatabase(), CString("/somewhere/viewer.db"));
    EXPECT_TRUE(main->fileNames().empty());
    EXPECT_TRUE(main->folderWithImages().isEmpty());

    set->deinit();
    EXPECT_FALSE(set->main());
    runtime.core->removeAllControllers();
}

TEST(ViewerControllerSet, ListsTheImageFilesOfAFolderAfreshEachTime)
{
    const SamplePictures& pictures = samplePictures();
    if (pictures.jpeg.empty() || pictures.tiff.empty())
        GTEST_SKIP() << "imagemagick is needed to make the pictures";
    TempDir folder;
    folder.write("photo.jpg", readFile(pictures.jpeg));
    // Named as nothing in particular: what the file holds decides.
    folder.write("scan.dat", readFile(pictures.tiff));
    folder.write("notes.jpg", "not a picture at all");
    folder.makeFolder("sub");

    CCntViewerMain main;
    main.setFolderWithImages(CString(folder.path()), true);
    EXPECT_EQ(main.folderWithImages(), CString(folder.path()));
    EXPECT_TRUE(main.folderFlag());
    EXPECT_EQ(sorted(main.fileNames()), (std::vector<std::string>{"photo.jpg", "scan.dat"}));

    // Listing the same folder again gives the same two names, not four.
    main.setFolderWithImages(CString(folder.path()), false);
    EXPECT_EQ(sorted(main.fileNames()), (std::vector<std::string>{"photo.jpg", "scan.dat"}));
    EXPECT_FALSE(main.folderFlag());

    // A folder that cannot be listed lists nothing; an empty name leaves the list alone.
    main.setFolderWithImages(CString(folder.file("missing")), false);
    EXPECT_TRUE(main.fileNames().empty());
    main.setFolderWithImages(CString(folder.path()), false);
    main.setFolderWithImages(CString(), false);
    EXPECT_EQ(main.fileNames().size(), 2u);
}
