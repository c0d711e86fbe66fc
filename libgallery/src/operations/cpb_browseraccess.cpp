#include "operations/cpb_browseraccess.h"

#include "sources/cpb_datasourceabstract.h"

CPB_OperationsModel::~CPB_OperationsModel() = default;

CPB_BrowserAccess::~CPB_BrowserAccess() = default;

CPB_AlbumOperationsModel::CPB_AlbumOperationsModel(const std::shared_ptr<CPB_DS_Album>& album) : m_album(album) {}

CPB_AlbumOperationsModel::~CPB_AlbumOperationsModel() = default;

void CPB_AlbumOperationsModel::setGroupAlbum(unsigned int group, const std::shared_ptr<CPB_DS_Album>& album)
{
    std::lock_guard<std::mutex> guard(m_groupsMutex);
    m_groups[group] = album;
}

std::shared_ptr<CPB_DS_Album> CPB_AlbumOperationsModel::groupAlbum(unsigned int group) const
{
    std::lock_guard<std::mutex> guard(m_groupsMutex);
    const auto it = m_groups.find(group);
    return it == m_groups.end() ? nullptr : it->second.lock();
}

bool CPB_AlbumOperationsModel::canImport(const std::shared_ptr<CPB_Clipboard>& clipboard) const
{
    const std::shared_ptr<CPB_DS_Album> album = m_album.lock();
    return album && album->canImportClipboard(clipboard);
}

uint64_t CPB_AlbumOperationsModel::numItemsToImport(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    const std::shared_ptr<CPB_DS_Album> album = m_album.lock();
    return album && clipboard ? album->calcNumItemsToImportInData(clipboard) : 0;
}

void CPB_AlbumOperationsModel::importData(const std::shared_ptr<CPB_Clipboard>& clipboard,
                                          const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report)
{
    if (const std::shared_ptr<CPB_DS_Album> album = m_album.lock(); album && clipboard)
        album->importData(clipboard, onFileDone, report);
}

void CPB_AlbumOperationsModel::importDataIntoGroup(const std::shared_ptr<CPB_Clipboard>& clipboard, unsigned int group,
                                                   const std::function<void(bool&)>& onFileDone,
                                                   CPB_ImportReport* report)
{
    if (const std::shared_ptr<CPB_DS_Album> album = groupAlbum(group); album && clipboard)
        album->importData(clipboard, onFileDone, report);
}

bool CPB_AlbumOperationsModel::canCreateAlbum() const
{
    const std::shared_ptr<CPB_DS_Album> album = m_album.lock();
    const std::shared_ptr<CPB_DataSourceAbstract> source = album ? album->dataSource() : nullptr;
    return source && source->canCreateSystemAlbum(album, CString());
}

bool CPB_AlbumOperationsModel::createIn(const std::shared_ptr<CPB_DS_Album>& album, const CString& name)
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = album ? album->dataSource() : nullptr;
    return source && source->createSystemAlbum(album, name) != nullptr;
}

bool CPB_AlbumOperationsModel::createAlbum(const CString& name)
{
    return createIn(m_album.lock(), name);
}

bool CPB_AlbumOperationsModel::createAlbumIntoGroup(unsigned int group, const CString& name)
{
    return createIn(groupAlbum(group), name);
}
