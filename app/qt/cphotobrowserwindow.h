#pragma once
// The photo browser in a window of its own: a modal dialog whose only content is an OpenGL
// host view that runs the browser in a window manager of its own. The view is made on the
// dialog's first show and kept, so every later show brings back the same browser. The
// browser opens on the folder photos are saved under; Left and Right step through the
// photos while one is shown on its own (the browser's toolkit has no key input of its own).

#include "cdialog.h"
#include "callback/callback.h"
#include "host/csyswidget.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <memory>

class CBrowserMain;
class QLabel;
class QTimer;
class CWindowManager;

class CPhotoBrowserDlgView : public CSysWidget
{
public:
    explicit CPhotoBrowserDlgView(QWidget* parent = nullptr);
    ~CPhotoBrowserDlgView() override;

    // Empty until the first successful show.
    std::shared_ptr<CBrowserMain> browser() const { return m_browser; }
    std::shared_ptr<CWindowManager> ownWindowManager() const { return m_windowManager; }

    // While the single-photo view is shown: one photo back (negative) or on (positive);
    // true when the key was the browser's.
    bool stepPhoto(int direction);
    void showMissingDriverMessage();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<CWindowManager> m_windowManager;
    std::shared_ptr<CBrowserMain> m_browser;
    CSlot m_closedSlot;
};

class CPhotoBrowserDlg : public CModalDialog
{
    Q_OBJECT
public:
    explicit CPhotoBrowserDlg(QWidget* parent);
    ~CPhotoBrowserDlg() override;

    // Null until the first show.
    CPhotoBrowserDlgView* view() const { return m_view; }

    // Shows the one browser window of `parent`, made on first use, without waiting for it
    // to close (the main window's tick goes on).
    static CPhotoBrowserDlg* showFor(QWidget* parent);

    // Shows a notice's picture (as the main window draws it over the live view) in this
    // window's bottom-right corner for ten seconds: the window covers the main window while
    // it is open, and the browser's own operations tell their end this way. A newer notice
    // replaces the shown one.
    void showBalloon(const QImage& balloon);
    // Null while no notice shows.
    QLabel* balloon() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBalloon();

    QPointer<CPhotoBrowserDlgView> m_view;
    QLabel* m_balloon = nullptr;
    QTimer* m_balloonTimer = nullptr;
};
