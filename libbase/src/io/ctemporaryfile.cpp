#include "io/ctemporaryfile.h"

#include "io/cfileinfo.h"
#include "io/cfilesystemengine.h"
#include "io/exclusivefile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

CTemporaryFile::CTemporaryFile(CString folder, bool openNow)
{
    create(folder, openNow);
}

CTemporaryFile::CTemporaryFile(Unnamed, CString folder)
{
    if (folder.isEmpty())
        folder = CFileSystemEngine::pathToTmpFolder();
    int fd = ::open(folder.data(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without O_TMPFILE (EOPNOTSUPP; EISDIR from a kernel that predates
        // it): the name is there only between its creation and the unlink.
        const exclusivefile::Created created =
            exclusivefile::create(AT_FDCWD, folder.toStdString() + "/.ZqTmp-", std::string(), O_RDWR, 0600);
        if (created.fd < 0) {
            recordError(created.error);
            return;
        }
        if (::unlink(created.name.c_str()) != 0) {
            const int err = errno;
            ::close(created.fd);
            recordError(err);
            return;
        }
        fd = created.fd;
    }
    adoptDescriptor(fd, ReadWrite);
}

bool CTemporaryFile::create(CString folder, bool openNow)
{
    if (isOpen())
        return false;
    clearError();
    if (folder.isEmpty())
        folder = CFileSystemEngine::pathToTmpFolder();
    if (!folder.endsWith(CString("/")))
        folder += "/";

    // Each candidate is created with O_EXCL and mode 0600, so an existing file or a link
    // planted under the name is never opened, and no other user can read what we write.
    for (unsigned long long n = 0;; ++n) {
        const CString candidate = folder + CString("ZqTmp%1.tmp").arg(CString(n, 4, 4, '0'));
        const int fd = ::open(candidate.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_path = candidate;
            if (openNow)
                return adoptDescriptor(fd, ReadWrite);
            ::close(fd);
            return true;
        }
        if (errno == EEXIST)
            continue;
        // The folder is missing or not writable: keep the first free name and the error.
        const int err = errno;
        m_path = candidate;
        recordError(err);
        return false;
    }
}

CTemporaryFile::~CTemporaryFile()
{
    if (isOpen())
        close();
    if (m_temporary && exists())
        remove();
}
