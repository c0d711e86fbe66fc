#pragma once
// CFileSystemZip: a zip archive (from a disk file or any open device) presented as a
// read-only CFileSystem, with the folder, file-facts and file devices that go with it.

#include <cstdint>
#include <map>
#include <memory>

#include "core/cbytearray.h"
#include "io/cdir.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"
#include "io/cmemorydevice.h"
#include "io/filesystem/cfilesystem.h"
#include "text/cstring.h"

struct CFileSystemZipIo;

class CFileSystemZip : public CFileSystem
{
public:
    // One node of the entry tree built when the archive is opened.
    struct ZIP_ITEM
    {
        ZIP_ITEM() = default;
        // Copies keep the node's own parent pointer and re-link their children to the copy.
        ZIP_ITEM(const ZIP_ITEM& other);
        ZIP_ITEM(ZIP_ITEM&& other) noexcept;
        ZIP_ITEM& operator=(const ZIP_ITEM& other);
        ZIP_ITEM& operator=(ZIP_ITEM&& other) noexcept;

        CString name;                         // one path component, empty for the root
        bool isDirectory = false;
        uint64_t size = 0;                    // uncompressed size as the archive states it
        ZIP_ITEM* parent = nullptr;           // not owned; null for the root
        std::map<CString, ZIP_ITEM> subItems; // by name, in CString order

    private:
        void relinkChildren();
    };

    CFileSystemZip();
    ~CFileSystemZip() override;
    CFileSystemZip(const CFileSystemZip&) = delete;
    CFileSystemZip& operator=(const CFileSystemZip&) = delete;

    // Stores the archive's path; nothing is checked or opened.
    bool setPath(const CString& path) override;
    // Opens the archive at the stored path; only ReadOnly (1) is accepted.
    bool open(unsigned int mode);
    // Opens the archive from a caller's open device, which stays the caller's. With
    // skipEnum the entry tree is left as it was.
    bool open(CIODevice* device, bool skipEnum);
    bool isOpen() const;
    CIODevice* systemDevice() { return m_device; }
    // Releases the archive; the entry tree is kept until the next archive is opened.
    void close();

    // Whether the device (open) or the file at `path` holds a zip archive.
    static bool isZip(CIODevice* device);
    static bool isZip(const CString& path);

    // The item at a path inside the archive ("", "/" for the root); "\" counts as "/" and
    // empty parts are ignored. Null when there is none.
    const ZIP_ITEM* itemByPath(const CString& path) const;
    // The uncompressed bytes of a file item; empty for folders and for anything that cannot
    // be read (which is logged).
    CByteArray readItem(const ZIP_ITEM* item) const;
    // Rebuilds the entry tree from the archive's central directory.
    void enumItems();

    std::shared_ptr<CFileInfo> fileInfo(const CString& path) override;
    std::shared_ptr<CDir> dir(const CString& path) override;
    // A device over the entry's bytes (an empty file gives an empty device); null for a
    // folder, a missing path or an entry that cannot be read.
    std::shared_ptr<CIODevice> openFile(const CString& path) const override;

private:
    friend struct CFileSystemZipIo;

    bool openArchive();
    bool readItemInto(const ZIP_ITEM* item, CByteArray* out) const;

    CIODevice* m_device = nullptr; // the caller's device (not owned) or m_ownFile
    CFile m_ownFile;
    void* m_archive = nullptr;     // minizip's handle of the open archive
    ZIP_ITEM m_root;
};

// A folder inside an archive; its path is kept apart from disk paths ("/" plus the path
// inside the archive).
class CDirZip : public CDir
{
public:
    CDirZip(CFileSystemZip* zip, const CString& path, const CString& mask);
    ~CDirZip() override;

    bool exists() const override;
    // The names of the folder's items in CString order; the mask is not applied.
    void updateFileList() override;

private:
    CFileSystemZip* m_zip;
};

// The facts about a path inside an archive: readable, never writable, time 0.
class CFileInfoZip : public CFileInfo
{
public:
    CFileInfoZip(const CString& path, const CFileSystemZip* zip);
    ~CFileInfoZip() override;
};

// A read device over one entry's uncompressed bytes, which it holds itself.
class CFileZip : public CMemoryDevice
{
public:
    explicit CFileZip(const CByteArray& data);
    ~CFileZip() override;
    CFileZip(const CFileZip&) = delete;
    CFileZip& operator=(const CFileZip&) = delete;

private:
    CByteArray m_data;
};
