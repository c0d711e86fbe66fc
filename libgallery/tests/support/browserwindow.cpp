#include "support/browserwindow.h"

#include "support/fonttestenv.h"
#include "support/shotfolder.h"

#include "cpb_controllerabstract.h"
#include "cpb_imageview.h"
#include "cpb_view.h"
#include "cpb_cnt_datasource.h"
#include "cpbm_datasource.h"
#include "cphotobrowser.h"
#include "view/cpbv_modelrendererabstract.h"

#include "core/capplication.h"
#include "core/csettings.h"
#include "events/cmouseevent.h"
#include "render/cdisplaywindow.h"
#include "render/cgraphiccontext.h"
#include "texturesystem/ctexturedb.h"
#include "texturesystem/ctexturesystem.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cmenu.h"
#include "widgets/cmenuwidget.h"
#include "widgets/cpopover.h"
#include "windowmanager/cwindowmanager.h"

#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace gallerytest {

namespace {

// Clicks on the grid go through the window (the grid hands them to its controller); kept
// switchable to handing them to the controller directly, for a grid without input.
constexpr bool kGridTakesInput = true;

CPointx<int> centreOf(const CWidget& widget)
{
    CGuiRect rect(widget.size());
    widget.toScreen(rect);
    return CPointx<int>(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
}

} // namespace

Rgb pixelAt(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return Rgb{qRed(p), qGreen(p), qBlue(p)};
}

void BrowserWindow::SetUp()
{
    std::string why = fonttest::ensureFontEnvironment();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!ensureHostApplication(&why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(holdDisplay(&why)) << why;

    // Settings and the thumbnail cache of the test's own.
    app = std::make_unique<PrivateApplication>();
    makeFolder();
    app->settings().setValue("Preferences/General/ParentFolder", ZQVariant(CString(folder.path())));

    host = std::make_unique<TestHost>();
    host->resize(kWidth, kHeight);
    host->move(40, 40);
    ASSERT_TRUE(host->setRenderType(rtOpenGL2));
    wm = std::make_shared<CWindowManager>();
    wm->setDisplayWindow(host->displayWindow());
    main = std::make_shared<CBrowserMain>();
    CBrowserMain::init();
    main->setWindowManager(wm);
    browser = main->photoBrowser();
    ASSERT_TRUE(browser) << "the GUI description made no browser";
    host->setWindowManager(wm);
    host->show();
    host->start();
    main->show();
    ASSERT_TRUE(host->waitUntilShownAndDrawn()) << "the window was not shown or drew no frame";
    // The program's own art, from the resource the program reads, in this window's context.
    auto art = std::make_shared<CTextureDb>();
    ASSERT_EQ(art->init("#/resources/gui.tdb"), CTextureDb::tdOk);
    ASSERT_TRUE(host->displayWindow()->gc().textureSystem().addDatabase(art));
    ASSERT_TRUE(waitFor([this] { return grid() && grid()->width() > 0; }));
    // One whole frame with the views in place before the test acts.
    grab();
}

void BrowserWindow::TearDown()
{
    if (main)
        main->close();
    if (host)
        host->stop();
    browser.reset();
    main.reset();
    host.reset();
    wm.reset();
    app.reset();
}

bool BrowserWindow::waitFor(const std::function<bool()>& done, int ms)
{
    return waitUntil(done, ms);
}

void BrowserWindow::click(int x, int y, Qt::MouseButton button)
{
    QTest::mouseClick(host.get(), button, Qt::NoModifier, QPoint(x, y));
    QCoreApplication::processEvents();
}

void BrowserWindow::doubleClick(int x, int y)
{
    // A press, release, second press (the double click) and release, as the X server
    // delivers them.
    QTest::mousePress(host.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QTest::mouseRelease(host.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QTest::mouseDClick(host.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QCoreApplication::processEvents();
}

void BrowserWindow::clickWidget(const std::shared_ptr<CWidget>& widget)
{
    ASSERT_TRUE(widget);
    const CPointx<int> c = centreOf(*widget);
    click(c.x, c.y);
}

void BrowserWindow::clickButton(const char* name)
{
    clickWidget(browser->widgetByName(CString(name)));
}

namespace {

// Scans the grid's visible area for the first point where `hit` holds.
std::optional<CPointx<int>> findInGrid(const CPB_View& view,
                                       const std::function<bool(const CPointx<int>&, float& top)>& hit)
{
    constexpr int kStep = 4;
    for (int y = 0; y < view.height(); y += kStep)
        for (int x = 0; x < view.width(); x += kStep) {
            float top = -view.startY();
            if (hit(CPointx<int>(x, y), top))
                return CPointx<int>(x, y);
        }
    return std::nullopt;
}

} // namespace

void BrowserWindow::clickInGrid(CPB_View& view, const CPointx<int>& at, Qt::MouseButton button)
{
    CGuiRect rect(view.size());
    view.toScreen(rect);
    const int x = rect.left() + at.x;
    const int y = rect.top() + at.y;
    if (kGridTakesInput) {
        click(x, y, button);
        return;
    }
    CMouseEvent event(CPointx<int>(x, y), button == Qt::RightButton ? CMouseEvent::RightButton : CMouseEvent::LeftButton,
                      0);
    event.setEventType(CGuiEvent::MouseClick);
    view.controller()->onMouseClick(&event, -view.startY());
    QCoreApplication::processEvents();
}

bool BrowserWindow::clickTile(unsigned int groupId, unsigned int itemId, Qt::MouseButton button)
{
    const std::shared_ptr<CPB_View> view = grid();
    const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
    if (!renderer)
        return false;
    const auto find = [&] {
        return findInGrid(*view, [&](const CPointx<int>& p, float& top) {
            const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(p, top);
            if (!group || group->groupId() != groupId)
                return false;
            CPointx<int> inTile;
            const std::shared_ptr<CPBM_GroupItem> tile = renderer->calcObjectPosition(p, inTile, top, group);
            return tile && tile->id == itemId;
        });
    };
    std::optional<CPointx<int>> corner = find();
    // A tile below the visible part: the grid is scrolled down half a view at a time.
    const int content = renderer->calcContentSize().height();
    for (int y = 0; !corner && y < content; y += std::max(view->height() / 2, 1)) {
        view->setShowPosition(float(y));
        QCoreApplication::processEvents();
        corner = find();
    }
    if (!corner)
        return false;
    const CSizex<int> side = renderer->itemSize(groupId);
    clickInGrid(*view, CPointx<int>(corner->x + side.width() / 3, corner->y + side.height() / 3), button);
    return true;
}

bool BrowserWindow::clickHeader(unsigned int groupId, Qt::MouseButton button)
{
    const std::shared_ptr<CPB_View> view = grid();
    const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
    if (!renderer)
        return false;
    const std::optional<CPointx<int>> point = findInGrid(*view, [&](const CPointx<int>& p, float& top) {
        const std::shared_ptr<CPBM_GroupOfItems> group = renderer->calcGroupInPosition(p, top);
        return group && group->groupId() == groupId && renderer->existGroupInfo(groupId)
               && float(p.y) - top < float(renderer->groupInfo(groupId).headerHeight);
    });
    if (!point)
        return false;
    clickInGrid(*view, CPointx<int>(point->x + 40, point->y + 6), button);
    return true;
}

std::shared_ptr<CMenu> BrowserWindow::headerMenu() const
{
    const std::shared_ptr<CPB_View> view = grid();
    return view ? view->menuById(CPB_Cnt_DataSource::headerMenuId()) : nullptr;
}

bool BrowserWindow::clickMenuItem(const std::shared_ptr<CMenu>& menu, const CString& text)
{
    const auto popup = std::dynamic_pointer_cast<CPopupMenu>(menu);
    if (!popup)
        return false;
    // The popover and its menu widget appear with the next frames.
    std::shared_ptr<CMenuWidget> widget;
    const bool shown = waitFor([&] {
        const std::shared_ptr<CPopover> popover = popup->popover();
        if (!popover)
            return false;
        std::function<std::shared_ptr<CMenuWidget>(const CWidget&)> find = [&](const CWidget& w) {
            for (std::size_t i = 0; i < w.children().numChildren(); ++i) {
                const std::shared_ptr<CWidget> child = w.children().child(i);
                if (const auto menuWidget = std::dynamic_pointer_cast<CMenuWidget>(child))
                    return menuWidget;
                if (child)
                    if (auto deeper = find(*child))
                        return deeper;
            }
            return std::shared_ptr<CMenuWidget>();
        };
        widget = find(*popover);
        return widget && widget->isVisible() && widget->height() > 0;
    });
    if (!shown)
        return false;
    CGuiRect rect(widget->size());
    widget->toScreen(rect);
    int top = 0;
    for (std::size_t i = 0; i < menu->numItems(); ++i) {
        const std::shared_ptr<CMenuItem> item = menu->item(i);
        const int height = item->itemSize().height();
        if (item->text() == text) {
            click(rect.left() + rect.width() / 2, rect.top() + top + height / 2);
            return true;
        }
        top += height;
    }
    return false;
}

bool BrowserWindow::waitForTiles(unsigned int groupId, unsigned long count)
{
    return waitFor([&] {
        const std::shared_ptr<CPB_View> view = grid();
        const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
        const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
        const std::shared_ptr<CPBM_GroupOfItems> group = model ? model->groupById(groupId) : nullptr;
        return group && group->numItems() == count && renderer->existGroupInfo(groupId)
               && renderer->groupInfo(groupId).numItemsInRow > 0;
    });
}

std::optional<unsigned int> BrowserWindow::tileId(unsigned int groupId, const std::string& name) const
{
    const std::shared_ptr<CPB_View> view = grid();
    const std::shared_ptr<CPBV_ModelRendererAbstract> renderer = view ? view->modelRenderer() : nullptr;
    const std::shared_ptr<CPB_ModelAbstract> model = renderer ? renderer->model() : nullptr;
    const std::shared_ptr<CPBM_GroupOfItems> group = model ? model->groupById(groupId) : nullptr;
    if (!group)
        return std::nullopt;
    for (const unsigned int id : group->itemIds())
        if (const std::shared_ptr<CPBM_GroupItem> item = group->itemById(id); item && item->name == CString(name))
            return id;
    return std::nullopt;
}

std::string BrowserWindow::title() const
{
    const auto label = std::dynamic_pointer_cast<CLabel>(browser->widgetByName(CString("FolderName")));
    return label ? label->text(CWidget::stNormal).text().toStdString() : std::string();
}

bool BrowserWindow::enabled(const char* name) const
{
    const std::shared_ptr<CWidget> widget = browser->widgetByName(CString(name));
    return widget && widget->isEnabled();
}

QImage BrowserWindow::grab() const
{
    // The frame asked for by the last change is drawn first.
    host->needRedraw();
    const int frames = host->frames;
    waitUntil([&] { return host->frames > frames; }, 20000);
    return host->grab();
}

void BrowserWindow::shot(const std::string& name) const
{
    saveShot(grab(), QString::fromStdString("photobrowser_" + name + ".png"));
}

std::shared_ptr<CPB_View> BrowserWindow::grid() const
{
    return browser ? browser->m_view.lock() : nullptr;
}

std::shared_ptr<CPB_ImageView> BrowserWindow::photoView() const
{
    return browser ? browser->m_photoView.lock() : nullptr;
}

} // namespace gallerytest
