#pragma once
// CLiveView: the Qt host of the live-view window, in the middle of the main window. On its
// first show it makes its OpenGL 2 surface and hands it to the live-view controller, whose
// window manager it then drives (input, 10 ms ticks); it paints through the controller when
// the controller asks, and shows the mouse cursor the controller chooses. Without OpenGL 2
// it tells the user and quits. While the controller's window rests (no live-view picture,
// no panel: only the back colour and the status text) the host paints that picture itself,
// and the surface's OpenGL view is made only once something else is to be drawn; it then
// stays, so an idle window loads no OpenGL driver.

#include "controllers/remote/liveview/ccntliveview.h"
#include "host/csyswidget.h"

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>

#include <array>
#include <memory>

class CControllersRemote;

class CLiveView : public CSysWidget
{
public:
    explicit CLiveView(QWidget* parent = nullptr);
    ~CLiveView() override;

    // Binds the set's live-view controller; call it before the widget is first shown.
    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);
    void changeCursor(CCntLiveView::Cursor cursor);
    // Draws one frame now.
    void needRedraw();
    // The main window's tick: one frame while autoredraw is on.
    void onUpdate();
    void enableAutoredraw(bool on) { m_autoredraw = on; }
    bool autoredraw() const { return m_autoredraw; }
    // The six cursors, indexed by CCntLiveView::Cursor.
    const QCursor& cursorFor(CCntLiveView::Cursor cursor) const { return m_cursors[size_t(cursor)]; }

    // Lets the controller take the coming frame before the view asks Qt for its paint.
    void onDraw() override;
    void drawGL() override;
    void showMissingDriverMessage();
    // True while the resting picture is painted here, with no OpenGL view made yet.
    bool paintsRestingPicture() const { return !view() && !m_restingText.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void loadCursors();
    // Takes the controller's resting picture for the next paint; false when the window
    // needs the OpenGL view.
    bool takeRestingPicture(const std::shared_ptr<CCntLiveView>& controller);
    // The surface size in pixels, for a display window that has no view to report it.
    void reportRestingSurfaceSize();

    std::array<QCursor, 6> m_cursors;
    std::weak_ptr<CCntLiveView> m_controller;
    CSlot m_cursorSlot;
    CSlot m_redrawSlot;
    bool m_autoredraw = false;
    // The resting picture: the back colour, and the text over it with its corner in pixels.
    QColor m_restingBackground;
    QImage m_restingText;
    QPoint m_restingCorner;
};
