#pragma once
// Asks the user what becomes of the pictures that could not be saved: save them again here
// (once there is room), save them in another folder, keep them for now, or discard them; at
// a start, the same for the pictures an earlier run kept; and at quit, whether to end the
// program while pictures are still kept (they stay on disk for the next start).

#include "callback/callback.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

class CKeptPictures;
class QMessageBox;
class QWidget;

class CKeptPicturesPrompt : public QObject
{
    Q_OBJECT

public:
    CKeptPicturesPrompt(const std::shared_ptr<CKeptPictures>& kept, QWidget* parent);
    ~CKeptPicturesPrompt() override;

    // True when the program may end: nothing is kept, or the user saved the pictures,
    // discarded them or chose to keep them for the next start. Once true, it stays true.
    bool allowQuit();
    // Takes in the pictures earlier runs kept and, when there are any (or some were lost),
    // asks what becomes of them.
    void offerEarlierPictures();

    // The prompt's box with the saver's text and the number of pictures kept; at quit, its
    // buttons offer to quit without them, to quit keeping them, or to stay.
    static std::unique_ptr<QMessageBox> makeBox(const QString& notice, size_t kept, bool quitting, QWidget* parent);

    // Asks for the folder of "Save in another folder"; an empty answer cancels. A file
    // dialog unless a test puts in another chooser.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

private:
    enum class Answer { SaveAgain, SaveElsewhere, Later, Discard, Stay };

    // Called on the saving thread with the saver's text; the prompt shows on this object's.
    void pictureKept(const QString& text);
    // The prompt and what follows the answer, until the pictures are saved or discarded or
    // the user keeps them for now. False when the user keeps them (at quit: stays).
    bool run(QString text, bool quitting);
    Answer ask(const QString& text, bool quitting);
    // Saves the kept pictures in `folder` (their own folder when empty) on a thread of its
    // own, with progress; the text for the next prompt when some are still kept (or the
    // saved pictures' folder could not be flushed), else an empty one.
    QString save(const QString& folder);

    std::weak_ptr<CKeptPictures> m_kept;
    QPointer<QWidget> m_parent;
    CSlot m_slotKept;
    FolderChooser m_chooseFolder;
    bool m_showing = false;
    bool m_quitAllowed = false;
};
