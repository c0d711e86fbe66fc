#pragma once
// Asks the user what becomes of the pictures that could not be saved: save them again here
// (once there is room), save them in another folder, keep them for now, or discard them; and
// at quit, whether to end the program while pictures are still kept.

#include "callback/callback.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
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

    // True when the program may end: nothing is kept, or the user saved the pictures, or
    // chose to quit without them.
    bool allowQuit();

    // The prompt's box with the saver's text and the number of pictures kept; at quit, its
    // buttons offer to quit without them or to stay.
    static std::unique_ptr<QMessageBox> makeBox(const QString& notice, size_t kept, bool quitting, QWidget* parent);

private:
    enum class Answer { SaveAgain, SaveElsewhere, Later, Discard };

    // Called on the saving thread with the saver's text; the prompt shows on this object's.
    void pictureKept(const QString& text);
    // The prompt and what follows the answer, until the pictures are saved or discarded or
    // the user keeps them for now. False when the user keeps them.
    bool run(QString text, bool quitting);
    Answer ask(const QString& text, bool quitting);
    // Saves the kept pictures in `folder` (their own folder when empty); the text for the
    // next prompt when some are still kept, else an empty one.
    QString save(const QString& folder);

    std::weak_ptr<CKeptPictures> m_kept;
    QPointer<QWidget> m_parent;
    CSlot m_slotKept;
    bool m_showing = false;
};
