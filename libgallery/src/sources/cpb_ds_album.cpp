#include "sources/cpb_ds_album.h"

#include "sources/cpb_datasourceabstract.h"
#include "sources/cpb_ds_loaderabstract.h"

#include "core/logger.h"
#include "core/logfunction.h"
#include "core/logvisible.h"
#include "core/tickdue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

CPB_Clipboard::CPB_Clipboard() = default;

void CPB_Clipboard::setAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums)
{
    if (&albums != &m_albums)
        m_albums = albums;
}

void CPB_Clipboard::setItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items)
{
    if (&items != &m_items)
        m_items = items;
}

CPB_DS_Album::CPB_DS_Album() = default;

CPB_DS_Album::~CPB_DS_Album() = default;

void CPB_DS_Album::setPath(const CString& path)
{
    std::lock_guard<std::mutex> guard(m_textMutex);
    m_path = path;
}

CString CPB_DS_Album::path() const
{
    std::lock_guard<std::mutex> guard(m_textMutex);
    return m_path;
}

void CPB_DS_Album::setName(const CString& name)
{
    std::lock_guard<std::mutex> guard(m_textMutex);
    m_name = name;
}

CString CPB_DS_Album::name() const
{
    std::lock_guard<std::mutex> guard(m_textMutex);
    return m_name;
}

void CPB_DS_Album::addAlbum(const std::shared_ptr<CPB_DS_Album>& album)
{
    if (!album)
        return;
    std::lock_guard<CMutex> guard(m_albumsMutex);
    const uint32_t id = album->albumId();
    if (m_albums.count(id))
        return;
    m_albums.emplace(id, album);
    m_albumIds.push_back(id);
    m_albumChanges.emplace_back(id, true);
}

void CPB_DS_Album::removeAlbum(unsigned int id)
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    if (!m_albums.erase(id))
        return;
    const auto it = std::find(m_albumIds.begin(), m_albumIds.end(), id);
    if (it != m_albumIds.end())
        m_albumIds.erase(it);
    m_albumChanges.emplace_back(id, false);
}

bool CPB_DS_Album::existAlbum(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    return m_albums.count(id) != 0;
}

unsigned int CPB_DS_Album::numAlbums() const
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    return static_cast<unsigned int>(m_albumIds.size());
}

std::shared_ptr<CPB_DS_Album> CPB_DS_Album::albumById(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    const auto it = m_albums.find(id);
    return it == m_albums.end() ? nullptr : it->second;
}

std::map<uint32_t, std::shared_ptr<CPB_DS_Album>> CPB_DS_Album::albums() const
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    return m_albums;
}

std::vector<uint32_t> CPB_DS_Album::albumIds() const
{
    std::lock_guard<CMutex> guard(m_albumsMutex);
    return m_albumIds;
}

void CPB_DS_Album::addFile(const std::shared_ptr<CPB_DS_Item>& item)
{
    if (!item)
        return;
    std::lock_guard<CMutex> guard(m_filesMutex);
    const uint32_t id = item->itemId();
    if (m_files.count(id))
        return;
    item->setAlbum(shared_from_this_nothrow());
    m_files.emplace(id, item);
    m_fileIds.push_back(id);
    if (m_fileChanges.empty())
        m_accumulatedMs = 0.0f;
    m_fileChanges.emplace_back(id, true);
}

void CPB_DS_Album::addFile(const CString& path, const CString& name)
{
    if (path.isEmpty())
        return;
    auto item = std::make_shared<CPB_DS_Item>();
    item->setPath(path);
    item->setName(name);
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    std::lock_guard<CMutex> guard(m_filesMutex);
    if (source) {
        // The source's ids are unique per path: a taken id is this very file.
        item->setItemId(source->pathId(path));
        item->setLoader(source->loader());
    } else {
        // Without a source, a path whose hash another file of the album holds takes the
        // next free id, so that no file is dropped.
        uint32_t id = path.hash();
        for (auto it = m_files.find(id); it != m_files.end(); it = m_files.find(id)) {
            if (it->second->path() == path)
                return;
            do
                ++id;
            while (id == kNoId);
        }
        item->setItemId(id);
    }
    addFile(item);
}

void CPB_DS_Album::removeFile(unsigned int id)
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    if (!m_files.erase(id))
        return;
    const auto it = std::find(m_fileIds.begin(), m_fileIds.end(), id);
    if (it != m_fileIds.end())
        m_fileIds.erase(it);
    m_fileChanges.emplace_back(id, false);
}

void CPB_DS_Album::removeAllFiles()
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    for (const uint32_t id : m_fileIds)
        m_fileChanges.emplace_back(id, false);
    m_fileIds.clear();
    m_files.clear();
}

size_t CPB_DS_Album::numFiles() const
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    return m_fileIds.size();
}

std::shared_ptr<CPB_DS_Item> CPB_DS_Album::fileById(unsigned int id) const
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    const auto it = m_files.find(id);
    return it == m_files.end() ? nullptr : it->second;
}

bool CPB_DS_Album::existFileWithName(const CString& name) const
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    for (const auto& [id, item] : m_files) {
        if (item->name() == name)
            return true;
    }
    return false;
}

std::map<uint32_t, std::shared_ptr<CPB_DS_Item>> CPB_DS_Album::files() const
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    return m_files;
}

std::vector<uint32_t> CPB_DS_Album::fileIds() const
{
    std::lock_guard<CMutex> guard(m_filesMutex);
    return m_fileIds;
}

void CPB_DS_Album::updateAllFiles()
{
    if (const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource())
        source->updateAllItemsInAlbum(shared_from_this_nothrow());
}

void CPB_DS_Album::emitChanges(std::vector<Change>& changes, CSignal<std::vector<unsigned int>>& added,
                               CSignal<std::vector<unsigned int>>& removed)
{
    std::vector<Change> taken;
    taken.swap(changes);
    std::vector<unsigned int> batch;
    bool adding = true;
    const auto flush = [&] {
        if (batch.empty())
            return;
        (adding ? added : removed).invoke(batch);
        batch.clear();
    };
    for (const Change& change : taken) {
        if (change.second != adding) {
            flush();
            adding = change.second;
        }
        batch.push_back(change.first);
    }
    flush();
}

bool CPB_DS_Album::hasChangesToReport() const
{
    {
        std::lock_guard<CMutex> guard(m_filesMutex);
        if (!m_fileChanges.empty())
            return true;
    }
    std::lock_guard<CMutex> guard(m_albumsMutex);
    if (!m_albumChanges.empty())
        return true;
    for (const auto& [id, child] : m_albums)
        if (child && child->hasChangesToReport())
            return true;
    return false;
}

void CPB_DS_Album::onUpdate(float ms)
{
    const float total = m_accumulatedMs + ms;
    m_accumulatedMs = total;
    if (total < kReportIntervalMs) {
        // Changes gathered wait for the end of the interval, and the window's beat reaches it.
        if (hasChangesToReport())
            coretickpace::noteHostDueWithin(kReportIntervalMs - total);
        return;
    }
    {
        std::lock_guard<CMutex> guard(m_filesMutex);
        emitChanges(m_fileChanges, m_itemsAdded, m_itemsRemoved);
    }
    {
        std::lock_guard<CMutex> guard(m_albumsMutex);
        emitChanges(m_albumChanges, m_albumsAdded, m_albumsRemoved);
        // A snapshot: a slot may change the table while the walk goes on.
        const std::map<uint32_t, std::shared_ptr<CPB_DS_Album>> children = m_albums;
        for (const auto& [id, child] : children)
            child->onUpdate(total);
    }
    m_accumulatedMs = 0.0f;
}

void CPB_DS_Album::reportSoon()
{
    // The root's tick delivers its sub-albums' changes only once its own interval is full.
    for (std::shared_ptr<CPB_DS_Album> album = shared_from_this_nothrow(); album; album = album->parentAlbum())
        album->m_accumulatedMs = kReportIntervalMs;
}

CString CPB_DS_Album::freeFileName(const CString& name) const
{
    if (!existFileWithName(name))
        return name;
    const int64_t dot = name.findLast(CString("."));
    const CString base = dot < 0 ? name : name.left(static_cast<size_t>(dot));
    const CString extension = dot < 0 ? CString() : name.substr(static_cast<size_t>(dot));
    for (int n = 1; n <= kMostNumberedNames; ++n) {
        const CString candidate = base + "_" + CString(n) + extension;
        if (!existFileWithName(candidate))
            return candidate;
    }
    return CString();
}

bool CPB_DS_Album::copyItems(const std::vector<std::shared_ptr<CPB_DS_Item>>& items,
                             const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report,
                             const CString& prefix)
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    if (!source)
        return false;
    CPB_ImportReport own;
    if (!report)
        report = &own;
    const size_t failedBefore = report->failed.size();
    const std::shared_ptr<CPB_DS_Album> self = shared_from_this_nothrow();
    for (const std::shared_ptr<CPB_DS_Item>& item : items) {
        if (!item)
            continue;
        const std::shared_ptr<CPB_DS_LoaderAbstract> loader = item->loader();
        if (!loader)
            continue;
        if (!copyItem(*source, self, item, *loader, report, prefix))
            Logger() << QR_LOG_FUNCTION << "not copied:" << logVisible(prefix + item->name());
        if (onFileDone) {
            bool stop = false;
            onFileDone(stop);
            if (stop) {
                report->stopped = true;
                return false;
            }
        }
    }
    return report->failed.size() == failedBefore;
}

bool CPB_DS_Album::copyItem(CPB_DataSourceAbstract& source, const std::shared_ptr<CPB_DS_Album>& self,
                            const std::shared_ptr<CPB_DS_Item>& item, CPB_DS_LoaderAbstract& loader,
                            CPB_ImportReport* report, const CString& prefix)
{
    const auto fail = [&](int cause) {
        if (report)
            report->failed.push_back(CPB_ImportFailure{prefix + item->name(), cause});
        return false;
    };
    const CString name = freeFileName(item->name());
    if (name.isEmpty())
        return fail(EEXIST);
    const uint32_t id = source.startWriteFile(self, name);
    if (id == CPB_DataSourceAbstract::kNoWrite)
        return fail(source.lastWriteFailure());
    // Parts may arrive on another thread while this one waits in loadFileByParts.
    std::atomic<bool> failed{false};
    std::atomic<int> cause{0};
    const bool delivered = loader.loadFileByParts(item, [&](const FILE_IN_PARTS_DATA& part) {
        if (failed)
            return;
        if (!source.writePartOfFile(id, part.data)) {
            cause = source.lastWriteFailure();
            source.cancelWriteFile(id);
            failed = true;
        }
    });
    if (!delivered || failed) {
        if (!failed)
            source.cancelWriteFile(id);
        // A source that could not be read is not the target's fault: no cause of its own.
        return fail(failed ? cause.load() : EIO);
    }
    // A file that could not be completed is a failed copy, as a failed part is.
    if (!source.finishWriteFile(id))
        return fail(source.lastWriteFailure());
    if (report)
        report->copied.push_back(prefix + item->name());
    return true;
}

bool CPB_DS_Album::copyAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums,
                              const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report,
                              const CString& prefix)
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    if (!source)
        return false;
    CPB_ImportReport own;
    if (!report)
        report = &own;
    const size_t failedBefore = report->failed.size();
    const std::shared_ptr<CPB_DS_Album> self = shared_from_this_nothrow();
    for (const std::shared_ptr<CPB_DS_Album>& album : albums) {
        if (!album)
            continue;
        album->updateAllFiles();
        const CString name = album->name();
        const auto fail = [&](int cause) { report->failed.push_back(CPB_ImportFailure{prefix + name, cause}); };
        CString candidate = name;
        bool named = true;
        for (int n = 1; named && !source->canCreateSystemAlbum(self, candidate); ++n) {
            named = n <= kMostNumberedAlbums;
            candidate = name + "_" + CString(n);
        }
        if (!named) {
            fail(EEXIST);
            continue;
        }
        const std::shared_ptr<CPB_DS_Album> created = source->createSystemAlbum(self, candidate);
        if (!created) {
            // The album's files have no folder to go to; the next album may still.
            fail(source->lastWriteFailure());
            continue;
        }
        const CString inner = prefix + name + "/";
        std::vector<std::shared_ptr<CPB_DS_Item>> files;
        for (const auto& [id, item] : album->files())
            files.push_back(item);
        created->copyItems(files, onFileDone, report, inner);
        if (report->stopped)
            return false;
        std::vector<std::shared_ptr<CPB_DS_Album>> children;
        for (const auto& [id, child] : album->albums())
            children.push_back(child);
        created->copyAlbums(children, onFileDone, report, inner);
        if (report->stopped)
            return false;
    }
    return report->failed.size() == failedBefore;
}

bool CPB_DS_Album::canImportClipboard(const std::shared_ptr<CPB_Clipboard>& clipboard) const
{
    const std::shared_ptr<CPB_DataSourceAbstract> source = dataSource();
    if (!clipboard || !source || clipboard->empty())
        return false;
    const std::shared_ptr<const CPB_DS_Album> self = shared_from_this_nothrow();
    if (!clipboard->items().empty() && !source->canImportPhotosIntoAlbum(self))
        return false;
    if (!clipboard->albums().empty() && !source->canImportAlbumsIntoAlbum(self))
        return false;
    return true;
}

void CPB_DS_Album::importData(const std::shared_ptr<CPB_Clipboard>& clipboard,
                              const std::function<void(bool&)>& onFileDone, CPB_ImportReport* report)
{
    if (!canImportClipboard(clipboard) || !dataSource())
        return;
    CPB_ImportReport own;
    if (!report)
        report = &own;
    const std::vector<std::shared_ptr<CPB_DS_Item>> items = clipboard->items();
    if (!items.empty())
        copyItems(items, onFileDone, report);
    if (report->stopped)
        return;
    const std::vector<std::shared_ptr<CPB_DS_Album>> albums = clipboard->albums();
    if (!albums.empty())
        copyAlbums(albums, onFileDone, report);
}

uint64_t CPB_DS_Album::calcNumItemsInAlbums(const std::vector<std::shared_ptr<CPB_DS_Album>>& albums)
{
    uint64_t count = 0;
    for (const std::shared_ptr<CPB_DS_Album>& album : albums) {
        if (!album)
            continue;
        album->updateAllFiles();
        count += album->files().size();
        std::vector<std::shared_ptr<CPB_DS_Album>> children;
        for (const auto& [id, child] : album->albums())
            children.push_back(child);
        count += calcNumItemsInAlbums(children);
    }
    return count;
}

uint64_t CPB_DS_Album::calcNumItemsToImportInData(const std::shared_ptr<CPB_Clipboard>& clipboard)
{
    if (!clipboard)
        return 0;
    return clipboard->items().size() + calcNumItemsInAlbums(clipboard->albums());
}
