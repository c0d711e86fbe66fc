#pragma once
// One file of a photo-browser source (an image in a folder, an object on a camera card):
// its id, name and path, and weak links to the loader and the album it belongs to.

#include "text/cstring.h"

#include <cstdint>
#include <memory>

class CPB_DS_LoaderAbstract;
class CPB_DS_Album;

class CPB_DS_Item
{
public:
    // The id of an item that no source has numbered yet.
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;

    CPB_DS_Item();

    void setItemId(unsigned int id) { m_id = id; }
    unsigned int itemId() const { return m_id; }
    void setName(const CString& name) { m_name = name; }
    const CString& name() const { return m_name; }
    // A folder source's item carries the file's full path; a camera card's, the decimal
    // object handle.
    void setPath(const CString& path) { m_path = path; }
    const CString& path() const { return m_path; }

    // Both are held weakly: null once the loader or the album is gone.
    void setLoader(const std::shared_ptr<CPB_DS_LoaderAbstract>& loader) { m_loader = loader; }
    std::shared_ptr<CPB_DS_LoaderAbstract> loader() const { return m_loader.lock(); }
    void setAlbum(const std::shared_ptr<CPB_DS_Album>& album) { m_album = album; }
    std::shared_ptr<CPB_DS_Album> album() const { return m_album.lock(); }

private:
    unsigned int m_id = kNoId;
    CString m_name;
    CString m_path;
    std::weak_ptr<CPB_DS_LoaderAbstract> m_loader;
    std::weak_ptr<CPB_DS_Album> m_album;
};
