#pragma once
// A file with a fresh unique name, created exclusively and private to the user, deleted with the object.

#include "io/cfile.h"

class CTemporaryFile : public CFile
{
public:
    explicit CTemporaryFile(CString folder = CString(), bool openNow = true);
    ~CTemporaryFile() override;

    bool isTemporary() const { return m_temporary; }
    void makePersistent() { m_temporary = false; }

private:
    bool m_temporary = true;
};
