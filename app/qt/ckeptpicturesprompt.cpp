#include "qt/ckeptpicturesprompt.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "utilities/ckeptpictures.h"
#include "zqwidgets.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <thread>

using zqwidgets::toCString;
using zqwidgets::toQString;

namespace {

// The answer a button of the prompt stands for.
const char* const kAnswer = "keptPicturesAnswer";
// Saving a few pictures shows no progress; saving many does, after this long.
constexpr int kProgressAfterMs = 300;

QString text(const char* key)
{
    return toQString(CApplication::translate(key));
}

// Pictures whose kept bytes were gone are told once, when they are found so.
void tellLost(size_t lost)
{
    if (lost > 0)
        CMessageShower::showBalloon(CApplication::translate("CC_Pictures_Kept_Lost").arg(CString(uint64_t(lost), 0)),
                                    CMessageShower::mtWarning);
}

} // namespace

CKeptPicturesPrompt::CKeptPicturesPrompt(const std::shared_ptr<CKeptPictures>& kept, QWidget* parent)
    : QObject(parent)
    , m_kept(kept)
    , m_parent(parent)
    , m_chooseFolder([](QWidget* owner, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, caption, start);
    })
{
    if (kept) {
        m_slotKept = kept->signalKept.connect(std::function<void(CString)>([this](CString notice) {
            const QString shown = toQString(notice);
            QMetaObject::invokeMethod(this, [this, shown] { pictureKept(shown); }, Qt::QueuedConnection);
        }));
    }
}

CKeptPicturesPrompt::~CKeptPicturesPrompt()
{
    m_slotKept.disconnect();
}

void CKeptPicturesPrompt::pictureKept(const QString& notice)
{
    // One prompt at a time: an open one counts the pictures kept since it opened.
    if (m_showing)
        return;
    run(notice, false);
}

void CKeptPicturesPrompt::offerEarlierPictures()
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    if (!kept)
        return;
    const size_t found = kept->load();
    tellLost(kept->takeLost());
    if (found > 0 && !m_showing)
        run(toQString(CApplication::translate("CC_Pictures_Kept_From_Earlier_Run").arg(kept->folder())), false);
}

bool CKeptPicturesPrompt::allowQuit()
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    if (m_quitAllowed || !kept || kept->count() == 0)
        return true;
    m_quitAllowed = run(text("CC_Pictures_Kept_At_Quit"), true);
    return m_quitAllowed;
}

bool CKeptPicturesPrompt::run(QString notice, bool quitting)
{
    m_showing = true;
    bool done = false;
    for (;;) {
        const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
        if (!kept || kept->count() == 0) {
            done = true;
            break;
        }
        const Answer answer = ask(notice, quitting);
        if (answer == Answer::Stay)
            break;
        if (answer == Answer::Later) {
            // At quit the pictures stay on disk for the next start.
            done = quitting;
            break;
        }
        if (answer == Answer::Discard) {
            kept->discardAll();
            done = true;
            break;
        }
        QString folder;
        if (answer == Answer::SaveElsewhere) {
            folder = m_chooseFolder(m_parent, text("CC_Pictures_Kept_Choose_Folder"), toQString(kept->folder()));
            if (folder.isEmpty())
                continue;
        }
        notice = save(folder);
    }
    m_showing = false;
    return done;
}

std::unique_ptr<QMessageBox> CKeptPicturesPrompt::makeBox(const QString& notice, size_t kept, bool quitting,
                                                          QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, text("ALS_ERROR"),
        notice + QLatin1Char(' ')
            + toQString(CApplication::translate("CC_Pictures_Kept_Count").arg(CString(uint64_t(kept), 0))),
        QMessageBox::NoButton, parent);
    // The text names folders, which may hold anything: never read as markup.
    box->setTextFormat(Qt::PlainText);
    const auto add = [&](const char* key, QMessageBox::ButtonRole role, Answer answer) {
        QPushButton* button = box->addButton(text(key), role);
        button->setProperty(kAnswer, int(answer));
        return button;
    };
    QPushButton* again = add("CC_Pictures_Kept_Save_Again", QMessageBox::AcceptRole, Answer::SaveAgain);
    add("CC_Pictures_Kept_Save_Elsewhere", QMessageBox::ActionRole, Answer::SaveElsewhere);
    add(quitting ? "CC_Pictures_Kept_Quit_Without" : "CC_Pictures_Kept_Discard", QMessageBox::DestructiveRole,
        Answer::Discard);
    // Closing the prompt keeps the pictures (and, at quit, the program).
    if (quitting) {
        add("CC_Pictures_Kept_Quit_Keeping", QMessageBox::ActionRole, Answer::Later);
        box->setEscapeButton(add("Cancel", QMessageBox::RejectRole, Answer::Stay));
    } else {
        box->setEscapeButton(add("CC_Pictures_Kept_Later", QMessageBox::RejectRole, Answer::Later));
    }
    box->setDefaultButton(again);
    return box;
}

CKeptPicturesPrompt::Answer CKeptPicturesPrompt::ask(const QString& notice, bool quitting)
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    const std::unique_ptr<QMessageBox> box = makeBox(notice, kept ? kept->count() : 0, quitting, m_parent);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    if (!clicked)
        return quitting ? Answer::Stay : Answer::Later;
    return Answer(clicked->property(kAnswer).toInt());
}

QString CKeptPicturesPrompt::save(const QString& folder)
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    if (!kept)
        return QString();
    const CString target = folder.isEmpty() ? kept->folder() : toCString(folder);

    // Thousands of pictures take long to write: the window goes on meanwhile, with progress.
    QProgressDialog progress(text("CC_Pictures_Kept_Saving"), QString(), 0, int(kept->count()), m_parent);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressAfterMs);
    QEventLoop loop;
    CKeptPictures::SaveOutcome outcome;
    std::thread worker([&] {
        outcome = kept->saveAll(toCString(folder), [&progress](size_t done, size_t total) {
            QMetaObject::invokeMethod(
                &progress,
                [&progress, done, total] {
                    progress.setMaximum(int(total));
                    progress.setValue(int(done));
                },
                Qt::QueuedConnection);
        });
        // Posted after every progress step, so none reaches a dialog that is gone.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    progress.reset();

    tellLost(outcome.lost);
    if (outcome.left == 0) {
        if (outcome.saved > 0 && outcome.reason.isEmpty())
            CMessageShower::showBalloon(CApplication::translate("CC_Pictures_Kept_Saved").arg(target),
                                        CMessageShower::mtInfo);
        else if (outcome.saved > 0)
            CMessageShower::showBalloon(
                CApplication::translate("CC_Pictures_Kept_Saved_Not_Flushed").arg(target).arg(outcome.reason),
                CMessageShower::mtWarning);
        return QString();
    }
    return toQString(CApplication::translate("CC_Pictures_Kept_Still_Not_Saved").arg(target).arg(outcome.reason));
}
