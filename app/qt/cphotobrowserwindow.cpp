#include "qt/cphotobrowserwindow.h"

#include "cbrowsermain.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "cpb_imageview.h"
#include "cphotobrowser.h"
#include "texturesystem/ctexturedb.h"
#include "windowmanager/cwindowmanager.h"
#include "zqwidgets.h"

#include <QAction>
#include <QCoreApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The browser's art; the live view adds it too, and the list keeps each file once.
const char* const kGuiArt = "#/resources/gui.tdb";
// A notice shows as long as the live view's does, this far from the window's corner.
constexpr int kBalloonMs = 10000;
constexpr int kBalloonMargin = 12;

} // namespace

CPhotoBrowserDlgView::CPhotoBrowserDlgView(QWidget* parent) : CSysWidget(parent)
{
}

CPhotoBrowserDlgView::~CPhotoBrowserDlgView()
{
    stop();
    m_closedSlot.disconnect();
    if (m_browser)
        m_browser->close();
    // The browser before the window manager that carries its desktop.
    m_browser.reset();
    m_windowManager.reset();
}

void CPhotoBrowserDlgView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set up once: later shows find the browser as it was left, or where it was closed.
    if (displayWindow()) {
        if (m_browser && !m_browser->showed())
            m_browser->show();
        return;
    }
    if (!setRenderType(rtOpenGL2)) {
        Logger() << QR_LOG_FUNCTION
                 << "Error initializing OGL2";
        QMetaObject::invokeMethod(this, [this] { showMissingDriverMessage(); }, Qt::QueuedConnection);
        return;
    }
    CListTextureDb::instance()->addDatabase(CString(kGuiArt));
    m_windowManager = std::make_shared<CWindowManager>();
    m_windowManager->setDisplayWindow(displayWindow());
    // The layout may have sized the view before it had a window manager to tell.
    m_windowManager->onWindowSizeChanged(CSizex<int>(width(), height()));
    m_browser = std::make_shared<CBrowserMain>();
    CBrowserMain::init();
    m_browser->setWindowManager(m_windowManager);
    // The browser's own Close button closes the window, once the browser's click is over.
    m_closedSlot = m_browser->signal_closed().connect(std::function<void()>([this] {
        QMetaObject::invokeMethod(this, [this] { window()->close(); }, Qt::QueuedConnection);
    }));
    setWindowManager(m_windowManager);
    start();
    m_browser->show();
}

void CPhotoBrowserDlgView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_windowManager)
        m_windowManager->onWindowSizeChanged(CSizex<int>(event->size().width(), event->size().height()));
}

bool CPhotoBrowserDlgView::stepPhoto(int direction)
{
    const std::shared_ptr<CPhotoBrowser> browser = m_browser ? m_browser->photoBrowser() : nullptr;
    if (!browser || !browser->showedPhotoView() || direction == 0)
        return false;
    const std::shared_ptr<CPB_ImageView> photo = browser->m_photoView.lock();
    if (!photo)
        return false;
    if (direction < 0)
        photo->backClicked();
    else
        photo->forwardClicked();
    needRedraw();
    return true;
}

void CPhotoBrowserDlgView::showMissingDriverMessage()
{
    Logger() << QR_LOG_FUNCTION
             << "Showing missing driver message";
    QMessageBox::critical(this, QStringLiteral("Quorvan Remote"),
                          zqwidgets::toQString(CApplication::translate("CC_Video_Driver_Is_Missing")),
                          QMessageBox::Close, QMessageBox::NoButton);
    QCoreApplication::quit();
}

CPhotoBrowserDlg::CPhotoBrowserDlg(QWidget* parent) : CModalDialog(parent)
{
    setObjectName(QStringLiteral("photoBrowserWindow"));
    setWindowTitle(tr("Photo browser"));
    resize(1000, 700);
}

CPhotoBrowserDlg::~CPhotoBrowserDlg() = default;

CPhotoBrowserDlg* CPhotoBrowserDlg::showFor(QWidget* parent)
{
    auto* dialog = parent ? parent->findChild<CPhotoBrowserDlg*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!dialog) {
        dialog = new CPhotoBrowserDlg(parent);
        // The window above the browser is modal: the main window's shortcuts do not reach
        // it. Quit does, from here too: the main window's own action (with its question
        // about pictures not saved yet) takes its shortcut in this window as well.
        if (parent) {
            const QKeySequence quit(QKeySequence::Quit);
            for (QAction* action : parent->window()->findChildren<QAction*>())
                if (action->shortcut() == quit)
                    dialog->addAction(action);
        }
    }
    // Modal without a nested event loop: the caller may be inside the main window's tick.
    dialog->setModal(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void CPhotoBrowserDlg::showEvent(QShowEvent* event)
{
    CModalDialog::showEvent(event);
    // The view and its layout are made once; every later show shows the same browser.
    if (m_view)
        return;
    m_view = new CPhotoBrowserDlgView(this);
    m_view->setObjectName(QStringLiteral("photoBrowserView"));
    m_view->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setLayout(layout);
    m_view->show();
    m_view->setFocus();
}

void CPhotoBrowserDlg::hideEvent(QHideEvent* event)
{
    CModalDialog::hideEvent(event);
    // Closing the window gives the keyboard back to the main window. Without a window
    // manager nobody else does: the X input focus falls to the root window, no window of
    // the program is active, and the main window's shortcuts (Quit, the browser's own) are
    // dead until the user clicks a menu. A hide the window system made (the whole program
    // minimised) leaves the focus where it is.
    if (event->spontaneous())
        return;
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main || !main->isVisible() || main->isMinimized())
        return;
    main->raise();
    main->activateWindow();
}

void CPhotoBrowserDlg::keyPressEvent(QKeyEvent* event)
{
    const int direction = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (direction != 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && m_view && m_view->stepPhoto(direction)) {
        event->accept();
        return;
    }
    CModalDialog::keyPressEvent(event);
}

void CPhotoBrowserDlg::showBalloon(const QImage& balloon)
{
    if (balloon.isNull())
        return;
    if (!m_balloon) {
        m_balloon = new QLabel(this);
        m_balloon->setObjectName(QStringLiteral("photoBrowserBalloon"));
        m_balloon->setAttribute(Qt::WA_TranslucentBackground);
        // The view draws in a native window of its own, which covers every widget painted
        // into the dialog: the balloon lies over it as a native window too, raised above.
        m_balloon->setAttribute(Qt::WA_DontCreateNativeAncestors);
        m_balloon->setAttribute(Qt::WA_NativeWindow);
        m_balloonTimer = new QTimer(this);
        m_balloonTimer->setSingleShot(true);
        connect(m_balloonTimer, &QTimer::timeout, m_balloon, &QWidget::hide);
    }
    m_balloon->setPixmap(QPixmap::fromImage(balloon));
    m_balloon->resize(balloon.size());
    placeBalloon();
    m_balloon->show();
    m_balloon->raise();
    m_balloonTimer->start(kBalloonMs);
}

QLabel* CPhotoBrowserDlg::balloon() const
{
    return m_balloon && m_balloon->isVisible() ? m_balloon : nullptr;
}

void CPhotoBrowserDlg::resizeEvent(QResizeEvent* event)
{
    CModalDialog::resizeEvent(event);
    placeBalloon();
}

void CPhotoBrowserDlg::placeBalloon()
{
    if (m_balloon)
        m_balloon->move(width() - m_balloon->width() - kBalloonMargin, height() - m_balloon->height() - kBalloonMargin);
}
