#pragma once
// CTextureDb: a texture database, a file (or resource, or memory-only set) of named texture
// images ready for upload, with its edits kept until they are written back; and
// CListTextureDb, the process-wide list of databases that every texture system mirrors.

#include "callback/callback.h"
#include "core/cbytearray.h"
#include "math/size.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <cstdint>
#include <memory>
#include <vector>

class CIODevice;
class CPixelBuffer;
class CTextureDataBasePrivate;

class CTextureDb : public enable_shared_from_this_nothrow<CTextureDb>
{
public:
    enum Errors : int32_t {
        tdOk = 0,
        tdFailed = 1,
        tdCannotOpen = 2,
        tdWrongFormat = 3,
        tdReadError = 4,
        tdBadName = 5,
    };

    // How init opens a database file. A database is read only unless editing is asked for;
    // a missing file is an error unless a new database is asked for.
    enum OpenMode : int32_t {
        omRead = 0,
        // An existing database file (or nothing: resources cannot be edited), open for changes.
        omEdit = 1,
        // A new, empty database under this path; the first flush writes it, replacing any
        // file of that name.
        omCreate = 2,
    };

    struct ImageInfo
    {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t bytesPerLine = 0;
        uint32_t bpp = 0;
        int32_t numChannels = 0;
    };

    using Signal = CSignal<const std::shared_ptr<CTextureDb>&, uint32_t>;

    CTextureDb();
    virtual ~CTextureDb();
    CTextureDb(const CTextureDb&) = delete;
    CTextureDb& operator=(const CTextureDb&) = delete;

    void terminate() {}
    Errors init(const CString& path, OpenMode mode = omRead);
    Errors initVirtual();
    static bool isTextureDb(const CString& path);
    Errors flush();

    CString fileName() const;
    bool canEdit() const;
    void setName(const CString& name);
    const CString& name() const;

    Errors addTextureFromFile(const CString& path, const CString& name);
    Errors addTexturesFromDb(const CString&) { return tdFailed; }
    bool existTexture(uint32_t hash) const;
    bool existTexture(const CString& name) const;
    Errors addTextureFromData(const CString& name, ImageInfo& info, const CByteArrayRef& data);
    Errors addTextureFromData(const CString& name, const CPixelBuffer& image);
    Errors removeTextureFromDb(const CString& name);
    Errors removeTextureFromDb(uint32_t hash);
    Errors setTextureImage(const CString& name, ImageInfo& info, const CByteArrayRef& data);
    Errors setTextureImage(const CString& name, const CPixelBuffer& image);

    size_t numTextures() const;
    uint32_t textureHashByOrd(size_t index) const;
    CString textureName(uint32_t hash) const;
    CSizex<int> textureSize(uint32_t hash) const;
    ImageInfo textureInfo(uint32_t hash) const;
    CByteArray textureData(uint32_t hash) const;
    CPixelBuffer textureImage(uint32_t hash) const;

    Signal& signal_textureAdded();
    Signal& signal_textureRemoved();
    Signal& signal_textureImageChanged();

private:
    void announce(Signal& signal, uint32_t hash);
    std::shared_ptr<CIODevice> makeImageRecord(const ImageInfo& info, const CByteArrayRef& data) const;

    std::shared_ptr<CTextureDataBasePrivate> d;
};

class CListTextureDb
{
public:
    using Signal = CSignal<const std::shared_ptr<CTextureDb>&>;

    static std::shared_ptr<CListTextureDb> instance();

    bool addDatabase(const std::shared_ptr<CTextureDb>& db);
    bool addDatabase(const CString& path);
    bool addDatabases(const CString& folder);
    bool existDatabaseWithPath(const CString& path) const;
    size_t numDatabases() const;
    std::shared_ptr<CTextureDb> database(size_t index) const;

    Signal& signal_databaseAdded() { return m_signalDatabaseAdded; }
    // The list never removes a database; the signal exists for its listeners' symmetry.
    Signal& signal_databaseRemoved() { return m_signalDatabaseRemoved; }

private:
    std::vector<std::shared_ptr<CTextureDb>> m_databases;
    mutable CMutex m_mutex;
    Signal m_signalDatabaseAdded;
    Signal m_signalDatabaseRemoved;
};
