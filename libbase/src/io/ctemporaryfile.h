#pragma once
// A file with a fresh unique name, created exclusively and private to the user, deleted with the object;
// or one with no name at all.

#include "io/cfile.h"

class CTemporaryFile : public CFile
{
public:
    explicit CTemporaryFile(CString folder = CString(), bool openNow = true);
    // A private file with no name, open for reading and writing: nothing of it is ever seen
    // in `folder` (the system's temporary folder when empty), and nothing is left once its
    // descriptor closes, even when the process is killed. Made with O_TMPFILE; where the
    // file system refuses that, a file made exclusively under a fresh name loses the name
    // at once. fileName() is empty. Not open, with the error kept, when neither works.
    struct Unnamed
    {
    };
    CTemporaryFile(Unnamed, CString folder);
    ~CTemporaryFile() override;

    bool isTemporary() const { return m_temporary; }
    void makePersistent() { m_temporary = false; }

    // Creates a file under a fresh name in `folder` (the system's temporary folder when
    // empty), exclusively and private to the user; with openNow it stays open for reading
    // and writing. False, with the error and the first free name kept, when the folder does
    // not take it; false as well while this object has a file open.
    bool create(CString folder, bool openNow);

protected:
    // Chooses no name and creates nothing until create() is called.
    struct NoFileYet {};
    explicit CTemporaryFile(NoFileYet) {}

private:
    bool m_temporary = true;
};
