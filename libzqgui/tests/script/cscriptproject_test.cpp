// Script projects: manifests read from the program's resources, and every way to reach a
// script on the disk refused.
#include "io/filesystem/cfilesystem.h"
#include "script/cscriptresourcefilesystem.h"
#include "script/scripttestenv.h"
#include "support/guitestlog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace {

TEST(ScriptProject, ManifestsFromResources)
{
    struct Case
    {
        const char* path;
        bool loads;
        const char* name;
        std::vector<std::string> scripts;
    };
    const Case cases[] = {
        // Duplicate and nameless "file" elements and other elements are skipped.
        {"#/scripttests/proj", true, "p", {"a.as"}},
        // A comment before the root element makes the manifest invalid.
        {"#/scripttests/commented", false, "", {}},
        // "file" elements inside a "files" element are not read.
        {"#/scripttests/sample", true, "sample", {}},
        {"#/scripttests/missing", false, "", {}},
    };
    for (const Case& c : cases) {
        ScriptHost host;
        host.project = std::make_shared<CScriptProject>();
        host.project->init(host.engine);
        EXPECT_EQ(host.project->load(std::make_shared<CScriptResourceFileSystem>(), CString(c.path)), c.loads) << c.path;
        EXPECT_EQ(host.project->name().toStdString(), c.name) << c.path;
        ASSERT_EQ(host.project->numScripts(), c.scripts.size()) << c.path;
        for (size_t i = 0; i < c.scripts.size(); ++i)
            EXPECT_EQ(host.project->scriptByOrd(i)->name().toStdString(), c.scripts[i]);
        EXPECT_FALSE(host.project->scriptByOrd(host.project->numScripts()));
    }
}

TEST(ScriptProject, ResourceProjectBuildsAndRuns)
{
    ScriptHost host;
    host.project = std::make_shared<CScriptProject>();
    host.project->init(host.engine);
    host.project->setPathToProject(CString("#/scripttests/proj"));
    ASSERT_TRUE(host.project->fileSystem());
    ASSERT_TRUE(host.project->load(host.project->fileSystem(), CString("#/scripttests/proj")));
    std::shared_ptr<CScriptModule> module = host.project->makeModule();
    ASSERT_TRUE(module);
    EXPECT_EQ(host.project->makeModule(), module);
    EXPECT_EQ(host.callInt(module, "int answer()"), 42);
    EXPECT_EQ(module->functionByName("answer", false)->sectionName().toStdString(), "a.as");
}

TEST(ScriptProject, ScriptsOutsideTheResourcesAreRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    std::ofstream(dir + "/script.xml") << "<project name=\"disk\"><file name=\"a.as\"/></project>";
    std::ofstream(dir + "/a.as") << "int answer() { return 1; }";

    ScriptHost host;
    host.project = std::make_shared<CScriptProject>();
    host.project->init(host.engine);
    auto disk = std::make_shared<CFileSystem>();
    ASSERT_TRUE(disk->setPath(CString(dir)));
    EXPECT_FALSE(host.project->load(disk, CString("")));
    EXPECT_FALSE(host.project->load(disk, CString(dir)));
    EXPECT_FALSE(host.project->load(std::make_shared<CScriptResourceFileSystem>(), CString(dir)));
    EXPECT_FALSE(host.project->load(std::make_shared<CScriptResourceFileSystem>(), CString("#/scripttests/proj/../proj")));
    host.project->setPathToProject(CString(dir));
    EXPECT_FALSE(host.project->fileSystem());
    EXPECT_EQ(host.project->numScripts(), 0u);

    // A script whose file name points at the disk reads nothing, so the build fails.
    ASSERT_TRUE(host.project->load(std::make_shared<CScriptResourceFileSystem>(), CString("#/scripttests/proj")));
    host.project->scriptByOrd(0)->setFileName(CString(dir + "/a.as"));
    EXPECT_FALSE(host.project->makeModule());
    EXPECT_FALSE(host.project->module());
}

TEST(ScriptProject, ScriptNamesAreUniqueAndNotEmpty)
{
    auto project = std::make_shared<CScriptProject>();
    EXPECT_TRUE(project->createScript(CString("a"), CString("void a() {}")));
    EXPECT_FALSE(project->createScript(CString("a"), CString("void b() {}")));
    EXPECT_FALSE(project->createScript(CString(""), CString("void c() {}")));
    EXPECT_FALSE(project->existScriptWithName(CString("")));
    EXPECT_EQ(project->numScripts(), 1u);
    // Without an engine no module is made.
    EXPECT_FALSE(project->makeModule());
}

} // namespace
