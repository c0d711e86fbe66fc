#pragma once
// What the browser's operations use of the photo browser: its clipboard, its grid's
// selection, the paste and new-folder calls of the model the grid shows, its progress
// widgets and its single-photo view. The browser implements it; tests implement it over a
// folder source. Every call is made on the GUI thread, except clipboard(), hasGridView(),
// gridModel() and the model's paste and new-folder calls, which the operations' threads
// make too: an implementation guards those.

#include "sources/cpb_ds_album.h"

#include "math/angle.h"
#include "text/cstring.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CPixelBuffer;
class CProgressDialog;
class CProgressRound;

// The paste and new-folder calls of the model that the grid shows. A group id names the
// album behind one group of the grid.
class CPB_OperationsModel
{
public:
    virtual ~CPB_OperationsModel();

    virtual bool canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const = 0;
    // How many files a paste of the clipboard copies.
    virtual uint64_t numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard) = 0;
    // Pastes into the shown album; onFileDone runs after each file copied completely and
    // stops the paste when it sets its argument. The report says what was copied.
    virtual void importData(const std::shared_ptr<CPB_Clipboard>& clipboard,
                            const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report) = 0;
    virtual void importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int group,
                                     const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report) = 0;
    virtual bool canCreateAlbum() const = 0;
    virtual bool createAlbum(const CString& name) = 0;
    virtual bool createAlbumIntoGroup(unsigned int group, const CString& name) = 0;
};

// The model of one album of a data source: paste and new folder go to that album, or to
// the album registered for a group.
class CPB_AlbumOperationsModel : public CPB_OperationsModel
{
public:
    explicit CPB_AlbumOperationsModel(const std::shared_ptr<CPB_DS_Album>& album);
    ~CPB_AlbumOperationsModel() override;

    void setGroupAlbum(unsigned int group, const std::shared_ptr<CPB_DS_Album>& album);

    bool canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const override;
    uint64_t numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard) override;
    void importData(const std::shared_ptr<CPB_Clipboard>& clipboard, const std::function<void(bool&)>& onFileDone,
                    CPB_ImportReport* report) override;
    void importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int group,
                             const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report) override;
    bool canCreateAlbum() const override;
    bool createAlbum(const CString& name) override;
    bool createAlbumIntoGroup(unsigned int group, const CString& name) override;

private:
    std::shared_ptr<CPB_DS_Album> groupAlbum(unsigned int group) const;
    static bool createIn(const std::shared_ptr<CPB_DS_Album>& album, const CString& name);

    std::weak_ptr<CPB_DS_Album> m_album;
    mutable std::mutex m_groupsMutex;
    std::map<unsigned int, std::weak_ptr<CPB_DS_Album>> m_groups;
};

class CPB_BrowserAccess
{
public:
    virtual ~CPB_BrowserAccess();

    // The browser's clipboard: what the copy operation took last. Any thread.
    virtual std::shared_ptr<CPB_Clipboard> clipboard() const = 0;
    virtual void setClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard) = 0;

    // The grid view; the calls below do nothing (or answer 0 and null) without it.
    virtual bool hasGridView() const = 0;
    virtual unsigned int numSelected() const = 0;
    // A new clipboard of the selected albums and items.
    virtual std::shared_ptr<CPB_Clipboard> allSelectedItems() const = 0;
    // Switching selection mode off clears the selection.
    virtual void setEnableSelectMode(bool enable) = 0;
    virtual void clearSelection() = 0;
    // The model the grid shows; null without one.
    virtual std::shared_ptr<CPB_OperationsModel> gridModel() const = 0;

    // Null when the browser has none.
    virtual std::shared_ptr<CProgressDialog> progressDialog() const = 0;
    virtual std::shared_ptr<CProgressRound> progressRound() const = 0;

    // The single-photo view over the grid.
    virtual void showPhotoView(bool show) = 0;
    virtual void setImageInPhotoView(const CPixelBuffer& image) = 0;
    // The view shows its image turned by the angle (clockwise).
    virtual void setImageRotation(const CAngle& angle) = 0;
};
