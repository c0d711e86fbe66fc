// The screenshot folder of the GUI tests: the one QR_GUI_SHOTS names, else one under the
// user's cache folder, never a fixed name in the shared temporary folder.
#include "support/shotfolder.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST(ShotFolder, NamedFolderElseTheUsersCacheFolder)
{
    QTemporaryDir named;
    QTemporaryDir cache;
    ASSERT_TRUE(named.isValid() && cache.isValid());
    QImage image(4, 3, QImage::Format_RGB888);
    image.fill(Qt::red);
    {
        ScopedEnv shots("QR_GUI_SHOTS", named.path().toLocal8Bit().constData());
        EXPECT_EQ(shotFolder(), named.path());
        EXPECT_TRUE(saveShot(image, "a.png"));
        EXPECT_TRUE(QFileInfo(named.path() + "/a.png").isFile());
        EXPECT_FALSE(saveShot(image, "../b.png")) << "a name is one plain file name";
    }
    {
        ScopedEnv shots("QR_GUI_SHOTS", nullptr);
        ScopedEnv xdg("XDG_CACHE_HOME", cache.path().toLocal8Bit().constData());
        EXPECT_EQ(shotFolder(), cache.path() + "/quorvanremote-gui-shots");
        EXPECT_TRUE(saveShot(image, "c.png"));
        EXPECT_TRUE(QFileInfo(cache.path() + "/quorvanremote-gui-shots/c.png").isFile());
    }
}

} // namespace
