// Copy, paste and new folder through the operations, on folder sources over real folders:
// pasted trees compared with diff -r (also from a tmpfs onto the disk), pastes onto taken
// names, a paste that fails on a file too large to write, a stop in the middle of a paste,
// and the new-folder request answered, cancelled, refused and never answered.
#include "operations/cpb_fileoperations.h"

#include "support/operationstest.h"
#include "support/sourcetest.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "widgets/cprogressdialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace gallerytest;

namespace {

// Files of known, different bytes: JPEGs made by ImageMagick with `extra` bytes of
// trailing data, so that each is a real picture of its own size.
void makePictures(const std::string& folder, const std::vector<std::pair<std::string, size_t>>& files)
{
    const std::string base = folder + "/.base.jpg";
    ASSERT_FALSE(makeJpeg(base, 64, 48).empty()) << "ImageMagick's convert is needed";
    const std::string jpeg = readBytes(base);
    fs::remove(base);
    size_t seed = 1;
    for (const auto& [name, extra] : files) {
        std::string bytes = jpeg;
        bytes.reserve(jpeg.size() + extra);
        for (size_t i = 0; i < extra; ++i)
            bytes.push_back(static_cast<char>((i * 131 + seed * 7) & 0xFF));
        ++seed;
        ASSERT_TRUE(writeBytes(folder + "/" + name, bytes));
    }
}


// A browser showing `target`, whose clipboard holds `clipboard`, with one paste operation.
struct PasteRig
{
    std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
    std::shared_ptr<CPB_DataSourceFile> from;
    std::shared_ptr<CPB_DataSourceFile> to;
    std::shared_ptr<CPB_AlbumOperationsModel> model;
    std::shared_ptr<CPB_OperationPaste> paste = std::make_shared<CPB_OperationPaste>();

    PasteRig(const std::string& source, const std::string& target)
        : from(folderSource(source)), to(folderSource(target))
        , model(std::make_shared<CPB_AlbumOperationsModel>(to->rootAlbum()))
    {
        browser->setModel(model);
        paste->setBrowser(browser);
        paste->init();
    }
    void copyAll(bool withAlbums)
    {
        auto clipboard = std::make_shared<CPB_Clipboard>();
        clipboard->setItems(albumItems(from->rootAlbum()));
        if (withAlbums) {
            std::vector<std::shared_ptr<CPB_DS_Album>> albums;
            for (const auto& [id, album] : from->rootAlbum()->albums())
                albums.push_back(album);
            clipboard->setAlbums(albums);
        }
        browser->setClipboard(clipboard);
    }
    bool run() { return runUntilFinished(*paste, [&] { return paste->start(); }); }
};

// A folder "src" to copy from and an empty "dst" to paste into, both on the disk.
struct TwoFolders
{
    TreeFolder disk;
    std::string source = disk / "src";
    std::string target = disk / "dst";
    TwoFolders()
    {
        fs::create_directories(source);
        fs::create_directories(target);
    }
};

// Temporary names that a write leaves when it is not cleaned up.
bool anyTemporary(const std::string& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp")
            return true;
    }
    return false;
}

} // namespace

// A folder with a sub-folder pasted into an empty folder, on the same disk and from a tmpfs
// onto the disk: diff -r finds the two trees identical.
TEST(OperationPaste, PastedTreeIsIdenticalAcrossFileSystems)
{
    std::string why;
    const std::string shm = tmpfsFolder(&why);
    struct Remove
    {
        const std::string& path;
        ~Remove()
        {
            if (!path.empty())
                fs::remove_all(path);
        }
    } removeShm{shm};
    struct Case
    {
        const char* name;
        bool fromTmpfs;
    } cases[] = {{"disk to disk", false}, {"tmpfs to disk", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromTmpfs && shm.empty()) {
            std::cout << "[ SKIPPED  ] tmpfs case: " << why << "\n";
            continue;
        }
        TreeFolder disk;
        const std::string source = c.fromTmpfs ? shm + "/src" : disk / "src";
        const std::string target = disk / "dst";
        fs::create_directories(source + "/Sub");
        fs::create_directories(target);
        makePictures(source, {{"a.jpg", 0}, {"b.jpg", 300000}, {"c.jpg", 2500000}});
        makePictures(source + "/Sub", {{"d.jpg", 1000}, {"e.jpg", 1100000}});
        PasteRig rig(source, target);
        rig.copyAll(true);
        ASSERT_TRUE(rig.paste->canStart());
        ASSERT_TRUE(rig.run());
        std::string diff;
        EXPECT_EQ(spawn("diff", {"-r", source, target + "/"}, &diff), 0) << diff;
        EXPECT_TRUE(rig.paste->lastReport().failed.empty());
        EXPECT_EQ(rig.paste->lastReport().copied.size(), 5u);
        EXPECT_FALSE(anyTemporary(target));
        fs::remove_all(source);
    }
}

// Pasting onto names the target holds never replaces a file: the pasted ones take the next
// free numbers, and the old files keep their bytes.
TEST(OperationPaste, TakenNamesAreNumberedNeverReplaced)
{
    TwoFolders folders;
    const std::string& source = folders.source;
    const std::string& target = folders.target;
    makePictures(source, {{"a.jpg", 10}, {"b.jpg", 20}});
    makePictures(target, {{"a.jpg", 30}, {"a_1.jpg", 40}, {"b.jpg", 50}});
    const std::string oldA = readBytes(target + "/a.jpg");
    const std::string oldA1 = readBytes(target + "/a_1.jpg");
    PasteRig rig(source, target);
    rig.copyAll(false);
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"a.jpg", "a_1.jpg", "a_2.jpg", "b.jpg", "b_1.jpg"}));
    EXPECT_EQ(readBytes(target + "/a.jpg"), oldA);
    EXPECT_EQ(readBytes(target + "/a_1.jpg"), oldA1);
    EXPECT_EQ(readBytes(target + "/a_2.jpg"), readBytes(source + "/a.jpg"));
    EXPECT_EQ(readBytes(target + "/b_1.jpg"), readBytes(source + "/b.jpg"));
}

// The file system refuses a write part way through a file (here a file-size limit makes
// write() fail with EFBIG: an unprivileged test cannot fill a small tmpfs of its own), and
// a file's name holds a line break, which no folder of ours takes. The partial file is
// removed, the paste goes on with the other files, and the report names each file that
// failed with its cause; the user gets one message that lists both.
TEST(OperationPaste, FailedFilesAreReportedAndThePasteGoesOn)
{
    TwoFolders folders;
    const std::string& source = folders.source;
    const std::string& target = folders.target;
    makePictures(source, {{"1.jpg", 1000}, {"2.jpg", 2000}, {"3.jpg", 3u << 20}, {"4.jpg", 100}, {"5\nx.jpg", 10}});
    PasteRig rig(source, target);
    rig.copyAll(false);
    ASSERT_EQ(albumItems(rig.from->rootAlbum()).size(), 5u) << "the source does not list the file with a line break";
    std::vector<CString> messages;
    CSlot shown = CMessageShower::instance().signalShowDialog.connect(
        [&](CMessageShower::Dialog dialog) { messages.push_back(dialog.text); });

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool finished = rig.run();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(finished);

    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"1.jpg", "2.jpg", "4.jpg"}));
    for (const char* name : {"1.jpg", "2.jpg", "4.jpg"})
        EXPECT_EQ(readBytes(target + "/" + name), readBytes(source + "/" + name)) << name;
    const CPB_ImportReport report = rig.paste->lastReport();
    EXPECT_EQ(report.copied, (std::vector<CString>{CString("1.jpg"), CString("2.jpg"), CString("4.jpg")}));
    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0].name, CString("3.jpg"));
    EXPECT_EQ(report.failed[0].cause, EFBIG);
    EXPECT_EQ(report.failed[1].name, CString("5\nx.jpg"));
    EXPECT_EQ(report.failed[1].cause, EINVAL);
    ASSERT_EQ(messages.size(), 1u) << "no message, or one per file";
    EXPECT_EQ(messages[0], CPB_OperationPaste::reportText(report, 5));
}

// The report's line for each cause: the message key that words it, the file named in it.
TEST(OperationPaste, ReportNamesEachCause)
{
    struct Case
    {
        int cause;
        const char* key;
    } cases[] = {
        {ENOSPC, "CC_Paste_Failed_No_Space"}, {EDQUOT, "CC_Paste_Failed_No_Space"},
        {EROFS, "CC_Paste_Failed_Read_Only"}, {EACCES, "CC_Paste_Failed_Read_Only"},
        {EINVAL, "CC_Paste_Failed_Name"},     {ENAMETOOLONG, "CC_Paste_Failed_Name"},
        {EEXIST, "CC_Paste_Failed_Name_Taken"}, {0, "CC_Paste_Failed_Unknown"},
        {EIO, "CC_Paste_Failed_Other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CPB_ImportReport report;
        report.copied = {CString("a.jpg")};
        report.failed = {CPB_ImportFailure{CString("b.jpg"), c.cause}};
        const CString expected = CApplication::translate("CC_Paste_Incomplete").arg(CString(1)).arg(CString(2)) + "\n"
                                 + CApplication::translate(c.key).arg(CString("b.jpg"));
        const CString line = c.cause == EIO ? expected.arg(CString(std::strerror(EIO), -1)) : expected;
        EXPECT_EQ(CPB_OperationPaste::reportText(report, 2), line);
    }
}

// A folder this process may not write into is offered neither paste nor a new folder.
TEST(OperationPaste, ReadOnlyFolderOffersNoPasteNorNewFolder)
{
    TwoFolders folders;
    makePictures(folders.source, {{"a.jpg", 1}});
    fs::permissions(folders.target, fs::perms::owner_read | fs::perms::owner_exec);
    struct Restore
    {
        std::string path;
        bool mounted = false;
        ~Restore()
        {
            if (mounted)
                spawn("umount", {path}, nullptr);
            fs::permissions(path, fs::perms::owner_all);
        }
    } restore{folders.target};
    if (::access(folders.target.c_str(), W_OK) == 0) {
        // The superuser writes through permission bits: a read-only file system on the folder
        // holds it back, where this process may mount one.
        restore.mounted = spawn("mount", {"-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folders.target}, nullptr) == 0;
        if (!restore.mounted || ::access(folders.target.c_str(), W_OK) == 0)
            GTEST_SKIP() << "this process writes into a folder without write permission and cannot mount a read-only one";
    }
    PasteRig rig(folders.source, folders.target);
    rig.copyAll(false);
    EXPECT_FALSE(rig.paste->canStart());
    auto create = std::make_shared<CPB_OperationCreate>();
    create->setBrowser(rig.browser);
    EXPECT_FALSE(create->canStart());
}

// Stop pressed while the third of twelve large files is copied: the paste ends after that
// file, the files copied are complete, no temporary file is left, and the report says it
// stopped.
TEST(OperationPaste, StopEndsThePasteAfterTheFileInWork)
{
    TwoFolders folders;
    const std::string& source = folders.source;
    const std::string& target = folders.target;
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 10; i < 22; ++i)
        files.emplace_back("f" + std::to_string(i) + ".jpg", 4u << 20);
    makePictures(source, files);
    PasteRig rig(source, target);
    rig.copyAll(false);

    // The model's paste as the browser's, with the stop pressed while the third file is
    // copied (its first callback: the second file is done).
    struct StoppingModel : CPB_AlbumOperationsModel
    {
        using CPB_AlbumOperationsModel::CPB_AlbumOperationsModel;
        std::shared_ptr<CPB_OperationPaste> paste;
        void importData(const std::shared_ptr<CPB_Clipboard>& clipboard, const std::function<void(bool&)>& onFileDone,
                        CPB_ImportReport* report) override
        {
            int done = 0;
            CPB_AlbumOperationsModel::importData(
                clipboard,
                [&](bool& stop) {
                    if (++done == 2)
                        paste->stop();
                    onFileDone(stop);
                },
                report);
        }
    };
    auto model = std::make_shared<StoppingModel>(rig.to->rootAlbum());
    model->paste = rig.paste;
    rig.browser->setModel(model);
    ASSERT_TRUE(rig.run());

    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"f10.jpg", "f11.jpg"}));
    for (const std::string& name : namesIn(target))
        EXPECT_EQ(readBytes(target + "/" + name), readBytes(source + "/" + name)) << name;
    const CPB_ImportReport report = rig.paste->lastReport();
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.copied.size(), 2u);
    EXPECT_FALSE(rig.paste->inProgress());
}

// A paste of four files moves the dialog to 25, 50, 75 and 100 and hides it at the end.
TEST(OperationPaste, DialogShowsEachFileDone)
{
    TwoFolders folders;
    makePictures(folders.source, {{"1.jpg", 1}, {"2.jpg", 2}, {"3.jpg", 3}, {"4.jpg", 4}});
    PasteRig rig(folders.source, folders.target);
    std::shared_ptr<std::vector<float>> values;
    rig.browser->dialog = recordingDialog(values);
    ASSERT_TRUE(rig.browser->dialog && rig.browser->dialog->progressBar());
    rig.copyAll(false);
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(*values, (std::vector<float>{0, 25, 50, 75, 100}));
    EXPECT_FALSE(rig.browser->dialog->isVisible());
}

// Paste needs a model that accepts the clipboard; a paste into a group goes to that group's
// album and keeps the group for the next start.
TEST(OperationPaste, CanStartAndGroups)
{
    TreeFolder disk;
    fs::create_directories(disk / "src");
    fs::create_directories(disk / "dst/G");
    makePictures(disk / "src", {{"a.jpg", 1}});
    PasteRig rig(disk / "src", disk / "dst");
    EXPECT_FALSE(rig.paste->canStart()) << "an empty clipboard";
    rig.copyAll(false);
    EXPECT_TRUE(rig.paste->canStart());
    rig.browser->grid = false;
    EXPECT_FALSE(rig.paste->canStart()) << "no grid";
    rig.browser->grid = true;

    const auto group = rig.to->rootAlbum()->albums().begin()->second;
    rig.model->setGroupAlbum(7, group);
    ASSERT_TRUE(runUntilFinished(*rig.paste, [&] { return rig.paste->startPasteIntoGroup(7); }));
    EXPECT_EQ(namesIn(disk / "dst/G"), std::vector<std::string>{"a.jpg"});
    ASSERT_TRUE(rig.run());
    EXPECT_EQ(namesIn(disk / "dst/G"), (std::vector<std::string>{"a.jpg", "a_1.jpg"})) << "the group is kept";
    EXPECT_EQ(namesIn(disk / "dst"), std::vector<std::string>{"G"});
}

// Copy makes the selection the browser's clipboard, leaves selection mode and finishes.
TEST(OperationCopy, SelectionBecomesTheClipboard)
{
    TreeFolder disk;
    makePictures(disk.path(), {{"a.jpg", 1}, {"b.jpg", 2}, {"c.jpg", 3}});
    const auto source = folderSource(disk.path());
    auto browser = std::make_shared<RecordingBrowser>();
    auto copy = std::make_shared<CPB_OperationCopy>();
    copy->setBrowser(browser);
    EXPECT_FALSE(copy->canStart()) << "nothing selected";
    browser->select(albumItems(source->rootAlbum()));
    EXPECT_TRUE(copy->canStart());
    int finished = 0;
    CSlot slot = copy->signal_finished().connect([&] { ++finished; });
    EXPECT_TRUE(copy->start());
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(browser->clipboard());
    EXPECT_EQ(browser->clipboard()->items().size(), 3u);
    EXPECT_FALSE(browser->selectMode);
    EXPECT_EQ(browser->numSelected(), 0u);

    browser->grid = false;
    const auto before = browser->clipboard();
    EXPECT_FALSE(copy->start());
    EXPECT_EQ(browser->clipboard(), before);
}

// The new-folder request: an answer makes one folder of that name; a cancel, a name that
// is not one plain path component, and a stop while the request is open make none, and
// the thread always ends.
TEST(OperationCreate, NameRequestAnsweredCancelledRefusedOrStopped)
{
    struct Case
    {
        const char* name;
        const char* answer; // null: stopped without an answer
        bool accepted;
        std::vector<std::string> folders;
    } cases[] = {
        {"answered", "New Folder", true, {"New Folder"}},
        {"cancelled", "Other", false, {}},
        {"a path, not a name", "../escape", true, {}},
        {"dot-dot", "..", true, {}},
        {"stopped", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeFolder disk;
        fs::create_directories(disk / "root");
        const auto source = folderSource(disk / "root");
        auto browser = std::make_shared<RecordingBrowser>();
        browser->setModel(std::make_shared<CPB_AlbumOperationsModel>(source->rootAlbum()));
        auto create = std::make_shared<CPB_OperationCreate>();
        create->setBrowser(browser);
        ASSERT_TRUE(create->canStart());
        int requests = 0;
        CSlot request = CMessageShower::instance().signalGetInputString.connect(
            [&](CString title, CString prompt, CString, std::function<void(CString, bool)> answer) {
                ++requests;
                EXPECT_EQ(title, CString("Photo Browser"));
                EXPECT_EQ(prompt, CString("Name for new album"));
                if (c.answer)
                    answer(CString(c.answer), c.accepted);
                else
                    create->stop();
            });
        ASSERT_TRUE(runUntilFinished(*create, [&] { return create->start(); }));
        EXPECT_EQ(requests, 1);
        EXPECT_EQ(namesIn(disk / "root"), c.folders);
        EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"root"});
    }
}

// Nobody answers the request (no user interface connected): destroying the operation stops
// the waiting thread instead of waiting for ever.
TEST(OperationCreate, UnansweredRequestEndsWithTheOperation)
{
    TreeFolder disk;
    const auto source = folderSource(disk.path());
    auto browser = std::make_shared<RecordingBrowser>();
    browser->setModel(std::make_shared<CPB_AlbumOperationsModel>(source->rootAlbum()));
    auto create = std::make_shared<CPB_OperationCreate>();
    create->setBrowser(browser);
    ASSERT_TRUE(create->start());
    EXPECT_TRUE(create->inProgress());
    EXPECT_FALSE(create->start()) << "one run at a time";
    create->onUpdate(); // the request goes out, and nobody answers
    create.reset();     // joins: the test hangs here if the wait cannot be ended
    EXPECT_TRUE(namesIn(disk.path()).empty());
}
