#pragma once
// The interface of a photo-browser source (folders on disk, a camera's card): a tree of
// albums with its image loader, defaults for every operation a source may leave out, the
// write ids of the write-file protocol through which files are pasted into a source, and
// the image decoder that the loaders share.

#include "sources/cpb_ds_album.h"
#include "sources/cpb_ds_loaderabstract.h"

#include "callback/callback.h"
#include "common/ccolor.h"
#include "core/cbytearray.h"
#include "math/size.h"
#include "text/cstring.h"
#include "thread/cmutex.h"
#include "zqimagefile.h"

#include <cstdint>
#include <functional>
#include <memory>

class CIODevice;
class CPB_DataSourceAbstractPrivate;
class CTickWake;

// Hands libzqi's load progress to a plain function.
class CObserver : public CImageLoaderObserver
{
public:
    explicit CObserver(std::function<void(float)> progress = {}) : m_progress(std::move(progress)) {}
    ~CObserver() override;
    void progressInfo(const ZQImageFile* image, float progress) override;
    bool continueQuery(const ZQImageFile* image) override;
    float granularity() override;

    std::function<void(float)> m_progress;
};

class CPB_DataSourceAbstract : public enable_shared_from_this_nothrow<CPB_DataSourceAbstract>
{
public:
    // The write id that names no write.
    static constexpr uint32_t kNoWrite = 0xFFFFFFFFu;

    CPB_DataSourceAbstract();
    virtual ~CPB_DataSourceAbstract();
    CPB_DataSourceAbstract(const CPB_DataSourceAbstract&) = delete;
    CPB_DataSourceAbstract& operator=(const CPB_DataSourceAbstract&) = delete;

    // Called once, right after the source was made through a shared pointer: makes the
    // root album (subclasses also make and start their loader and threads).
    virtual void init();

    // Presentation in the list of sources.
    virtual CString name() const;
    virtual CString icon() const;
    virtual CColorf iconColor() const;

    // Navigation.
    virtual void setCurrentAlbum(const std::shared_ptr<CPB_DS_Album>& album);
    virtual void updateAllItemsInAlbum(const std::shared_ptr<CPB_DS_Album>& album);
    virtual bool canMoveUp() const;
    virtual std::shared_ptr<CPB_DS_Album> moveUp();
    virtual bool isEnabled() const;

    virtual bool fileInParts(const std::weak_ptr<CPB_DS_Item>& item,
                             const std::function<void(const FILE_IN_PARTS_DATA&)>& receiver) const;

    // Imports and new folders.
    virtual bool canImportPhotosIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const;
    virtual bool canImportAlbumsIntoAlbum(const std::shared_ptr<const CPB_DS_Album>& album) const;
    virtual bool canCreateSystemAlbum(const std::shared_ptr<CPB_DS_Album>& album, const CString& name) const;
    virtual std::shared_ptr<CPB_DS_Album> createSystemAlbum(const std::shared_ptr<CPB_DS_Album>& parent,
                                                            const CString& name);

    // The write-file protocol: start (kNoWrite when nothing could be opened), append parts,
    // then finish (false when the file could not be completed; nothing is left behind) or
    // cancel (the partial file is removed). Unknown ids: false, false, nothing.
    virtual uint32_t startWriteFile(const std::shared_ptr<CPB_DS_Album>& album, const CString& fileName);
    virtual bool writePartOfFile(unsigned int id, const CByteArrayRef& bytes);
    virtual bool finishWriteFile(unsigned int id);
    virtual void cancelWriteFile(unsigned int id);
    // Why the last start, part, finish or new folder of this source failed: an errno value
    // (EINVAL for a name the folder does not allow), 0 when the source does not say.
    virtual int lastWriteFailure() const;

    // The browser's tick (GUI thread); the base delivers the root album's changes, and
    // keeps the tick at its full pace while the loader has work.
    virtual void onUpdate(float elapsedMs);
    // GUI thread: how the window's tick is woken (empty: not at all); a source's own threads
    // wake it when changes they made should be shown at once rather than at the next beat.
    void setTickWake(const std::shared_ptr<CTickWake>& wake);
    // Any thread.
    void wakeTick() const;
    virtual void onStart();
    virtual void onStop();

    std::shared_ptr<CPB_DS_Album> rootAlbum() const;
    std::shared_ptr<CPB_DS_LoaderAbstract> loader() const;

    // Write ids: the most recently given-back id first, else the next never used.
    uint32_t allocWriteFileId();
    void freeWriteFileId(unsigned int id);

    // The id of an album or item by its full path: CString::hash of the path, or, when
    // another path of this source took that value first, the next value no path holds.
    // The same path keeps its id for the source's life; never kNoId.
    uint32_t pathId(const CString& path);

    // Decodes the image in `device`; JPEGs (and the JPEG previews of raw files) at 1/scale
    // of their size, scale 0 choosing by the size (jpegScaleFactor). An empty image file
    // on failure. Any thread.
    static ZQImageFile loadImageFromData(CIODevice& device, int scale, CImageLoader::LoadFlags flags,
                                         const std::function<void(float)>& progress);
    static int jpegScaleFactor(const CSizex<int>& size);

protected:
    void setRootAlbum(const std::shared_ptr<CPB_DS_Album>& album);
    void setLoader(const std::shared_ptr<CPB_DS_LoaderAbstract>& loader);
    // Guards the write ids; subclasses guard their table of open writes with it too.
    CMutex& writeMutex() const;

private:
    std::unique_ptr<CPB_DataSourceAbstractPrivate> d;
};
