#include "utilities/ccorefiles.h"

#include "core/csettings.h"
#include "io/cfilesystemengine.h"
#include "cptpdatasets.h"

#include "support/steerfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// 2026-03-05 07:08:09 UTC; the tests run with TZ=UTC.
time_t fixedClock()
{
    return 1772694489;
}

const char* const kDay = "2026.03.05";

void setAutoNewStack(bool on)
{
    CSettings(false).setValue("Preferences/General/AutoCreateNewStack", ZQVariant(on));
}

class StackFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        CNaming::setTimeSource(&fixedClock);
        parent = settings.home().makeFolder("Pictures");
        CCoreFiles::setTemplateFileName(CString("img_[counter]"));
        files = std::make_unique<CCoreFiles>();
        files->setDefaultParentFolder(CString(parent));
        pathSlot = files->m_signalPathToStackChanged.connect([this](CString path) { paths.push_back(path.toStdString()); });
        countSlot = files->m_signalNumImagesChanged.connect([this](int n) { counts.push_back(n); });
    }
    void TearDown() override
    {
        files.reset();
        CNaming::setTimeSource(nullptr);
    }

    std::string folder(const std::string& name) const { return parent + "/" + name; }
    std::string stack() { return files->pathToStack(true, nullptr).toStdString(); }
    void fill(const std::string& name, const std::string& entry) const
    {
        fs::create_directories(folder(name));
        std::ofstream(folder(name) + "/" + entry) << "x";
    }

    PrivateSettings settings;
    std::string parent;
    std::unique_ptr<CCoreFiles> files;
    std::vector<std::string> paths;
    std::vector<int> counts;
    CSlot pathSlot;
    CSlot countSlot;
};

} // namespace

TEST(StackFolderPaths, CleanPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\\\b\\", "C:/a/b"}, {"a//b/", "a/b"}, {"/", ""}, {"a/./../b", "a/./../b"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CCoreFiles::cleanPath(CString(in)).toStdString(), out) << in;
}

TEST_F(StackFolders, ParentFolderFallsBackToTheDefaultAndStoresIt)
{
    files->setDefaultParentFolder(CString("/Users/u/Pictures/"));
    EXPECT_EQ(files->parentFolder().toStdString(), "/Users/u/Pictures");
    EXPECT_EQ(CSettings(false).value("Preferences/General/ParentFolder", ZQVariant()).toString().toStdString(),
              "/Users/u/Pictures");
    EXPECT_EQ(files->originalParentFolder().toStdString(), "/Users/u/Pictures");
}

TEST_F(StackFolders, EmptyTemplatesAreNotStored)
{
    CCoreFiles::setTemplateFileName(CString());
    CCoreFiles::setTemplateFolderName(CString());
    EXPECT_EQ(CCoreFiles::templateFileName().toStdString(), "img_[counter]");
    EXPECT_EQ(CCoreFiles::templateFolderName().toStdString(), "[year4].[month].[day]_[counter]");
}

TEST_F(StackFolders, FirstStackIsTheDateFolderOne)
{
    EXPECT_EQ(files->pathToStack(false, nullptr).toStdString(), "");
    EXPECT_TRUE(paths.empty());

    CString name;
    const std::string path = files->pathToStack(true, &name).toStdString();
    EXPECT_EQ(path, folder(std::string(kDay) + "_001"));
    EXPECT_EQ(name.toStdString(), std::string(kDay) + "_001");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(paths, std::vector<std::string>{path});
    EXPECT_EQ(files->numImages(), 0);
}

TEST_F(StackFolders, FoldersHoldingImagesArePassed)
{
    fill(std::string(kDay) + "_001", "a.jpg");
    fill(std::string(kDay) + "_002", "b.CR2");
    EXPECT_EQ(stack(), folder(std::string(kDay) + "_003"));
}

TEST_F(StackFolders, FolderWithOtherFilesIsNotReusedButAcceptedAsVariant)
{
    fill(std::string(kDay) + "_001", "notes.txt");
    EXPECT_EQ(stack(), folder(std::string(kDay) + "_002"));

    CCoreFiles::setTemplateFolderName(CString("[year4].[month].[day]"));
    fill(kDay, "a.jpg");
    files->setPathStack(CString());
    EXPECT_EQ(stack(), folder(std::string(kDay) + "(0)"));
    fill(std::string(kDay) + "(0)", "b.jpg");
    files->setPathStack(CString());
    EXPECT_EQ(stack(), folder(std::string(kDay) + "(1)"));
    fill(std::string(kDay) + "(1)", "only.txt");
    files->setPathStack(CString());
    EXPECT_EQ(stack(), folder(std::string(kDay) + "(1)"));
}

TEST_F(StackFolders, WithoutAutomaticStacksTheCurrentNameStays)
{
    setAutoNewStack(false);
    fill(std::string(kDay) + "_001", "a.jpg");
    EXPECT_EQ(stack(), folder(std::string(kDay) + "_001"));
    files->setPathStack(CString());
    EXPECT_EQ(stack(), folder(std::string(kDay) + "_002"));
}

TEST_F(StackFolders, PreferencesMoveOnFromAFolderWithEntries)
{
    const std::string first = stack();
    files->preferencesChanged();
    EXPECT_EQ(stack(), first);
    fill(fs::path(first).filename().string(), ".hidden");
    files->preferencesChanged();
    EXPECT_EQ(stack(), folder(std::string(kDay) + "_002"));
}

TEST_F(StackFolders, FileNamesPassNamesInUse)
{
    const std::string s = stack();
    fill(fs::path(s).filename().string(), "img_001.jpg");
    fill(fs::path(s).filename().string(), "IMG_002.CR2");
    files->updateNumImages();
    EXPECT_EQ(files->numImages(), 2);
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s + "/img_003");
    EXPECT_EQ(files->fileNaming().counter(), 3);

    // A file the saver stored is known without a new listing.
    std::ofstream(s + "/img_004.jpg") << "x";
    files->noteStoredFile(CString(s + "/img_004.jpg"));
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s + "/img_005");
}

TEST_F(StackFolders, SearchTakesWildcardsLiterallyAndEnds)
{
    const std::string s = stack();
    const std::string name = fs::path(s).filename().string();

    // A mask would let "*" match "xx" here.
    CCoreFiles::setTemplateFileName(CString("[counter]_a*b"));
    files->preferencesChanged();
    const std::string s2 = stack();
    fill(fs::path(s2).filename().string(), "001_axxb.jpg");
    files->updateNumImages();
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s2 + "/001_a*b");

    // The camera's name is the only varying part: the same name comes back, and the search ends.
    CCoreFiles::setTemplateFileName(CString("[name_from_camera]"));
    files->preferencesChanged();
    const std::string s3 = stack();
    fill(fs::path(s3).filename().string(), "IMG_1.jpg");
    files->updateNumImages();
    ObjectInfo info;
    info.filename = CString("IMG_1");
    EXPECT_EQ(files->fileNameToStore(info).toStdString(), s3 + "/IMG_1");
    (void)name;
}

TEST_F(StackFolders, TemplateThatRepeatsIsNotSearched)
{
    CCoreFiles::setTemplateFileName(CString("[year4]"));
    files->preferencesChanged();
    const std::string s = stack();
    fill(fs::path(s).filename().string(), "2026.jpg");
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s + "/2026");
}

TEST_F(StackFolders, NamesThatLeaveTheStackFolderAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"../[counter]", nullptr}, {"a/../../[counter]", nullptr}, {"sub/[counter]", "sub/001"}, {"/[counter]", nullptr},
    };
    for (const auto& [templ, expected] : cases) {
        CCoreFiles::setTemplateFileName(CString(templ));
        files->preferencesChanged();
        const std::string s = stack();
        EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), expected ? s + "/" + expected : "") << templ;
    }
    // A camera's name never adds a folder.
    CCoreFiles::setTemplateFileName(CString("[name_from_camera]"));
    files->preferencesChanged();
    const std::string s = stack();
    ObjectInfo info;
    info.filename = CString("../../x");
    EXPECT_EQ(files->fileNameToStore(info).toStdString(), s + "/.._.._x");
}

// A folder template is held to the parent folder as a file template is to the stack folder.
TEST_F(StackFolders, FolderNamesThatLeaveTheParentFolderAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"../x", nullptr}, {"a/../../x", nullptr}, {"/x", nullptr}, {"./x", nullptr}, {"sub/x", "sub/x"}, {"x", "x"},
    };
    for (const auto& [templ, expected] : cases) {
        CCoreFiles::setTemplateFolderName(CString(templ));
        files = std::make_unique<CCoreFiles>();
        files->setDefaultParentFolder(CString(parent));
        EXPECT_EQ(stack(), expected ? folder(expected) : "") << templ;
    }
    EXPECT_FALSE(fs::exists(fs::path(parent).parent_path() / "x"));
    CCoreFiles::setTemplateFolderName(CString());
}

// A folder template that expands past what the file system takes in one name: the folder
// name is shortened like a file name (on a character boundary, a sub-folder's name on its
// own, a variant's number kept whole), so the folder can be made and images stored in it.
TEST_F(StackFolders, FolderNamesTooLongForTheFileSystemAreShortened)
{
    fs::create_directories(parent);
    const size_t limit = CFileSystemEngine::nameLimit(CString(parent));
    const std::string a(limit + 45, 'a');
    std::string accents;
    while (accents.size() < limit + 20)
        accents += "\xC3\xA9"; // U+00E9, two bytes
    const struct
    {
        const char* what;
        std::string templ;
        std::string expected;
    } cases[] = {
        {"plain", a + "_[counter]", a.substr(0, limit)},
        {"two-byte characters", accents, accents.substr(0, limit - limit % 2)},
        {"in a sub-folder", "sub/" + a, "sub/" + a.substr(0, limit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCoreFiles::setTemplateFolderName(CString(c.templ));
        files = std::make_unique<CCoreFiles>();
        files->setDefaultParentFolder(CString(parent));
        const std::string path = stack();
        EXPECT_EQ(path, folder(c.expected));
        EXPECT_TRUE(fs::is_directory(path));
    }

    // A full folder of that name: the next one keeps its number whole.
    CCoreFiles::setTemplateFolderName(CString(a));
    files = std::make_unique<CCoreFiles>();
    files->setDefaultParentFolder(CString(parent));
    fill(a.substr(0, limit), "a.jpg");
    EXPECT_EQ(stack(), folder(a.substr(0, limit - 3) + "(0)"));
    EXPECT_TRUE(fs::is_directory(folder(a.substr(0, limit - 3) + "(0)")));
    CCoreFiles::setTemplateFolderName(CString());
}

TEST_F(StackFolders, ImageFiles)
{
    settings.home().write("a.jpg", "x");
    settings.home().write("A.Jpeg", "x");
    settings.home().write("a.heic", "x");
    settings.home().write("noext", "x");
    settings.home().makeFolder("x.jpg");
    const std::pair<const char*, bool> cases[] = {
        {"a.jpg", true}, {"A.Jpeg", true}, {"a.heic", false}, {"noext", false}, {"missing.jpg", false}, {"x.jpg", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(CCoreFiles::isImageFile(CString(settings.home().file(name))), expected) << name;
    EXPECT_FALSE(CCoreFiles::isImageFile(CString()));
    // The folder counts the two images, not the folder named like one.
    EXPECT_EQ(CCoreFiles::numImagesInFolder(CString(settings.home().path())), 2);
    EXPECT_EQ(CCoreFiles::numImagesInFolder(CString(settings.home().file("missing"))), 0);
}

TEST_F(StackFolders, DeletedStackFolderIsMadeAgainAndCountedEmpty)
{
    // The watcher reports on a later tick: wait for each of its reports.
    auto tickUntil = [this](int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files->numImages() != expected && std::chrono::steady_clock::now() < deadline) {
            files->onUpdate(10.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return files->numImages() == expected;
    };
    const std::string s = stack();
    fill(fs::path(s).filename().string(), "a.jpg");
    ASSERT_TRUE(tickUntil(1));
    fs::remove_all(s);
    EXPECT_TRUE(tickUntil(0));
    EXPECT_TRUE(fs::is_directory(s));
    EXPECT_EQ(counts, (std::vector<int>{1, 0}));
}

TEST_F(StackFolders, NewParentFolderStartsAnotherStack)
{
    const std::string first = stack();
    fill(fs::path(first).filename().string(), "a.jpg");
    const std::string other = settings.home().makeFolder("Other");
    files->setParentFolder(CString(settings.home().path() + "//Other/"));
    EXPECT_EQ(CSettings(false).value("Preferences/General/ParentFolder", ZQVariant()).toString().toStdString(),
              CCoreFiles::cleanPath(CString(other)).toStdString());
    EXPECT_EQ(files->pathToStack(false, nullptr).toStdString(), other + "/" + kDay + "_001");
    EXPECT_EQ(paths.size(), 2u);
    // The same parent again changes nothing.
    files->setParentFolder(CString(other));
    EXPECT_EQ(paths.size(), 2u);
    files->setParentFolder(CString());
    EXPECT_EQ(paths.size(), 2u);
}

TEST_F(StackFolders, TemporaryFileTemplateComesBack)
{
    const std::string s = stack();
    files->setTemporaryFileName(CString("focus"));
    EXPECT_EQ(files->fileNaming().templateName().toStdString(), "focus_[counter]");
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s + "/focus_001");
    // While the temporary template is active, names in use do not move the name on.
    fill(fs::path(s).filename().string(), "focus_002.jpg");
    files->updateNumImages();
    EXPECT_EQ(files->fileNameToStore(ObjectInfo()).toStdString(), s + "/focus_002");
    files->setTemporaryFileName(CString("a[counter]"));
    EXPECT_EQ(files->fileNaming().templateName().toStdString(), "a[counter]");
    files->restoreFileNameTemplate();
    EXPECT_EQ(files->fileNaming().templateName().toStdString(), "img_[counter]");
    files->restoreFileNameTemplate();
    EXPECT_EQ(files->fileNaming().templateName().toStdString(), "img_[counter]");
}
