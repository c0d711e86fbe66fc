#include "qt/ckeptpicturesprompt.h"

#include "core/capplication.h"
#include "core/cmessageshower.h"
#include "core/logger.h"
#include "utilities/ckeptpictures.h"
#include "zqwidgets.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <QWidget>


using zqwidgets::toCString;
using zqwidgets::toQString;

namespace {

// The answer a button of the prompt stands for.
const char* const kAnswer = "keptPicturesAnswer";

QString text(const char* key)
{
    return toQString(CApplication::translate(key));
}

} // namespace

CKeptPicturesPrompt::CKeptPicturesPrompt(const std::shared_ptr<CKeptPictures>& kept, QWidget* parent)
    : QObject(parent), m_kept(kept), m_parent(parent)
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

bool CKeptPicturesPrompt::allowQuit()
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    if (!kept || kept->count() == 0)
        return true;
    return run(text("CC_Pictures_Kept_At_Quit"), true);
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
        if (answer == Answer::Later)
            break;
        if (answer == Answer::Discard) {
            kept->discardAll();
            done = true;
            break;
        }
        QString folder;
        if (answer == Answer::SaveElsewhere) {
            folder = QFileDialog::getExistingDirectory(m_parent, text("CC_Pictures_Kept_Choose_Folder"),
                                                       toQString(kept->folder()));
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
    box->setEscapeButton(add(quitting ? "Cancel" : "CC_Pictures_Kept_Later", QMessageBox::RejectRole, Answer::Later));
    box->setDefaultButton(again);
    return box;
}

CKeptPicturesPrompt::Answer CKeptPicturesPrompt::ask(const QString& notice, bool quitting)
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    const std::unique_ptr<QMessageBox> box = makeBox(notice, kept ? kept->count() : 0, quitting, m_parent);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    return clicked ? Answer(clicked->property(kAnswer).toInt()) : Answer::Later;
}

QString CKeptPicturesPrompt::save(const QString& folder)
{
    const std::shared_ptr<CKeptPictures> kept = m_kept.lock();
    if (!kept)
        return QString();
    const CString target = folder.isEmpty() ? kept->folder() : toCString(folder);
    CString reason;
    if (kept->saveAll(toCString(folder), &reason) == 0) {
        CMessageShower::showBalloon(CApplication::translate("CC_Pictures_Kept_Saved").arg(target),
                                    CMessageShower::mtInfo);
        return QString();
    }
    return toQString(CApplication::translate("CC_Pictures_Kept_Still_Not_Saved").arg(target).arg(reason));
}
