#pragma once
// Test helpers for the photo browser in a window: a host widget under the X server showing
// the browser built from its GUI description by its entry object, over a private folder of
// real JPEGs; real clicks on its buttons and menus, the grid's tiles found through its
// renderer, and waits on what the browser shows.

#include "support/hostsupport.h"
#include "support/privateapplication.h"
#include "support/sourcetest.h"

#include "cbrowsermain.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CButton;
class CMenu;
class CMenuItem;
class CPB_ImageView;
class CPB_View;
class CPhotoBrowser;

namespace gallerytest {

class BrowserWindow : public ::testing::Test
{
protected:
    static constexpr int kWidth = 1000, kHeight = 700;

    void SetUp() override;
    void TearDown() override;
    // The photo folder; called by SetUp before the browser reads it.
    virtual void makeFolder() {}

    // Real clicks in the window at a point of the browser, in pixels.
    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton);
    void doubleClick(int x, int y);
    // A real click in the middle of a widget of the browser's tree.
    void clickWidget(const std::shared_ptr<CWidget>& widget);
    void clickButton(const char* name);
    // Clicks the tile of the current grid level whose id is given; false when it is not
    // shown. `button` right makes it a secondary click.
    bool clickTile(unsigned int groupId, unsigned int itemId, Qt::MouseButton button = Qt::LeftButton);
    // Clicks the header band of a group.
    bool clickHeader(unsigned int groupId, Qt::MouseButton button = Qt::LeftButton);
    // Clicks the entry of the popup menu shown last whose text is `text`.
    bool clickMenuItem(const std::shared_ptr<CMenu>& menu, const CString& text);
    // The header menu of the grid's current level, once shown.
    std::shared_ptr<CMenu> headerMenu() const;

    // Runs the window until `done` holds; false after a generous time.
    bool waitFor(const std::function<bool()>& done, int ms = 60000);
    // Waits until the grid shows `count` tiles in the group.
    bool waitForTiles(unsigned int groupId, unsigned long count);
    std::string title() const;
    bool enabled(const char* name) const;
    QImage grab() const;
    // Saves the window as photobrowser_<name>.png for a person to look at.
    void shot(const std::string& name) const;

    std::shared_ptr<CPB_View> grid() const;
    std::shared_ptr<CPB_ImageView> photoView() const;
    // The id of the folder tile or photo tile with that name at the current level.
    std::optional<unsigned int> tileId(unsigned int groupId, const std::string& name) const;

    TreeFolder folder;
    // Files of the test's own beside the photo folder.
    TreeFolder scratch;
    std::unique_ptr<PrivateApplication> app;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<CWindowManager> wm;
    std::shared_ptr<CBrowserMain> main;
    std::shared_ptr<CPhotoBrowser> browser;

private:
    // A click at `at` in the grid's own coordinates: real input where the grid takes it,
    // otherwise straight to the grid's controller.
    void clickInGrid(CPB_View& view, const CPointx<int>& at, Qt::MouseButton button);
};

// The window's pixel at (x, y) as RGB.
struct Rgb
{
    int r = 0, g = 0, b = 0;
};
Rgb pixelAt(const QImage& image, int x, int y);

} // namespace gallerytest
