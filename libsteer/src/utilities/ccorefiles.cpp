#include "utilities/ccorefiles.h"

#include "ccamskeleton.h"
#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"
#include "core/tickdue.h"
#include "core/logfunction.h"
#include "cptpdatasets.h"
#include "io/cdir.h"
#include "io/cfileinfo.h"
#include "io/cfilesystemengine.h"
#include "sources/cpb_datasourcefile.h"

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

namespace {

const char* const kSource = "src/utilities/ccorefiles";
const char* const kParentFolderKey = "Preferences/General/ParentFolder";
const char* const kFolderTemplateKey = "Preferences/General/FolderNaming/Value";
const char* const kFileTemplateKey = "Preferences/General/FileNaming/Value";
const char* const kAutoNewStackKey = "Preferences/General/AutoCreateNewStack";

// Every search below ends: a name that keeps colliding after this many tries is handed on,
// and the store that follows never replaces an existing file.
constexpr int kMostNameTries = 10000;
constexpr int kMostFolderTries = 10000;

struct Entry
{
    std::string name;
    unsigned char type;
};

// The folder path `name` (relative to `parent`) with each of its names shortened to what
// the file system takes in `parent`, as a file name is; `suffix` stays whole at the end.
CString fittedFolderName(const CString& name, const CString& parent, const std::string& suffix = std::string())
{
    const size_t limit = CFileSystemEngine::nameLimit(parent);
    const std::string in = name.toStdString();
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t slash = in.find('/', from);
        const bool last = slash == std::string::npos;
        const std::string part = in.substr(from, last ? std::string::npos : slash - from);
        if (last) {
            out += CFileSystemEngine::fittedName(part, suffix, limit);
            break;
        }
        out += CFileSystemEngine::fittedName(part, limit) + "/";
        from = slash + 1;
    }
    return CString(out);
}

// One pass over the folder, without "." and ".."; false when it cannot be opened.
bool listFolder(const CString& folder, std::vector<Entry>& out)
{
    out.clear();
    if (folder.isEmpty())
        return false;
    DIR* dir = ::opendir(folder.data());
    if (!dir)
        return false;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        out.push_back(Entry{name, entry->d_type});
    }
    ::closedir(dir);
    return true;
}

bool hasAnyEntry(const CString& folder)
{
    DIR* dir = ::opendir(folder.data());
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        found = true;
        break;
    }
    ::closedir(dir);
    return found;
}

bool isImageSuffix(const std::string& name)
{
    static const char* const kSuffixes[] = {"JPEG", "JPG", "JPE", "PNG", "TIFF", "TIF", "NEF", "CR2", "JP2",
                                            "JPX",  "JPC", "J2K", "PGX", "PGF", "BMP", "MOV", "AVI"};
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const CString suffix = CString(name.substr(dot + 1)).toUpper();
    for (const char* known : kSuffixes)
        if (suffix == CString(known))
            return true;
    return false;
}

// An image entry: an image suffix on something that is (or leads to) a file.
bool isImageEntry(const std::string& folder, const Entry& entry)
{
    if (!isImageSuffix(entry.name))
        return false;
    if (entry.type == DT_REG)
        return true;
    if (entry.type != DT_UNKNOWN && entry.type != DT_LNK)
        return false;
    struct stat st {};
    return ::stat((folder + "/" + entry.name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string lowered(const std::string& text)
{
    return CString(text).toLower().toStdString();
}

// A file name from a template is a relative path whose every component is a real name.
bool isPlainRelativePath(const CString& name)
{
    const std::string text = name.toStdString();
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    size_t from = 0;
    for (;;) {
        const size_t slash = text.find('/', from);
        const std::string part = text.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        from = slash + 1;
    }
}

} // namespace

CCoreFiles::CCoreFiles()
    : m_folderNaming(CNaming::ntFolder, CString())
    , m_fileNaming(CNaming::ntFile, templateFileName())
    , m_defaultParentFolder(userPicturesFolder())
{
    if (std::shared_ptr<CCamSkeleton> skeleton = camSkeleton())
        m_slotPreferences = skeleton->signalPreferencesChanged().connect(this, &CCoreFiles::preferencesChanged);
    m_slotWatcher = m_watcher.signalChangeDetected().connect(this, &CCoreFiles::stackFolderContentsChanged);
}

CCoreFiles::~CCoreFiles()
{
    m_slotWatcher.disconnect();
    m_slotPreferences.disconnect();
}

CString CCoreFiles::userPicturesFolder()
{
    return CPB_DataSourceFile::userPicturesFolder();
}

// The photo browser opens on the same folder, cleaned the same way.
CString CCoreFiles::cleanPath(const CString& path)
{
    return CPB_DataSourceFile::cleanFolderPath(path);
}

CString CCoreFiles::parentFolder()
{
    CSettings settings(false);
    CString folder = settings.value(kParentFolderKey, ZQVariant(CString())).toString();
    if (folder.isEmpty()) {
        folder = m_defaultParentFolder;
        settings.setValue(kParentFolderKey, ZQVariant(cleanPath(folder)));
    }
    return cleanPath(folder);
}

void CCoreFiles::setParentFolder(const CString& folder)
{
    if (folder.isEmpty())
        return;
    const CString clean = cleanPath(folder);
    CSettings(false).setValue(kParentFolderKey, ZQVariant(clean));
    if (clean == m_lastParentFolder)
        return;
    m_folderNaming.resetCounter(0);
    {
        std::lock_guard<CMutex> guard(m_mutex);
        m_pathStack.clear();
    }
    pathToStack(true, nullptr);
    m_lastParentFolder = parentFolder();
}

CString CCoreFiles::templateFileName()
{
    return CSettings(false).value(kFileTemplateKey, ZQVariant("img_[counter]")).toString();
}

void CCoreFiles::setTemplateFileName(const CString& templateName)
{
    if (!templateName.isEmpty())
        CSettings(false).setValue(kFileTemplateKey, ZQVariant(templateName));
}

CString CCoreFiles::templateFolderName()
{
    return CSettings(false).value(kFolderTemplateKey, ZQVariant("[year4].[month].[day]_[counter]")).toString();
}

void CCoreFiles::setTemplateFolderName(const CString& templateName)
{
    if (!templateName.isEmpty())
        CSettings(false).setValue(kFolderTemplateKey, ZQVariant(templateName));
}

void CCoreFiles::setTemporaryFileName(const CString& baseName)
{
    if (baseName.isEmpty())
        return;
    if (m_savedFileTemplate.isEmpty())
        m_savedFileTemplate = m_fileNaming.templateName();
    m_fileNaming.setTemplateName(baseName.contains(CString("[counter]")) ? baseName : baseName + "_[counter]");
}

void CCoreFiles::restoreFileNameTemplate()
{
    if (m_savedFileTemplate.isEmpty())
        return;
    m_fileNaming.setTemplateName(m_savedFileTemplate);
    m_savedFileTemplate.clear();
}

void CCoreFiles::watch(const CString& folder)
{
    if (m_watcher.watching() && m_watcher.watchingPath() == folder)
        return;
    m_watcher.setPathToWatch(folder);
}

CString CCoreFiles::chooseStackFolder()
{
    m_folderNaming.setTemplateName(templateFolderName());
    const bool autoNewStack = CSettings(false).value(kAutoNewStackKey, ZQVariant(true)).toBool();
    const CString parent = parentFolder();
    // A name too long for the file system is shortened like a file name, so the folder can
    // be made.
    auto folderOf = [&parent](const CString& name) {
        return CFileSystemEngine::absolutePath(name.isEmpty() ? parent : parent + "/" + fittedFolderName(name, parent));
    };
    // A folder name from a template stays inside the parent folder, as a file name stays
    // inside the stack folder.
    auto leavesParent = [](const CString& name) {
        if (name.isEmpty() || isPlainRelativePath(name))
            return false;
        Logger() << QR_LOG_FUNCTION << "The folder name" << name
                 << "does not lie inside the parent folder";
        return true;
    };

    CString first;
    CString name;
    CString candidate;
    for (int pass = 0; pass < kMostFolderTries; ++pass) {
        name = m_folderNaming.currentName();
        if (m_folderNaming.lastNameFailed() || leavesParent(name))
            return CString();
        candidate = folderOf(name);
        if (CDir(candidate).exists() && hasAnyEntry(candidate)) {
            const CString next = m_folderNaming.nextName(ObjectInfo(), false);
            if (m_folderNaming.lastNameFailed() || leavesParent(next))
                return CString();
            if (autoNewStack) {
                name = next;
                candidate = folderOf(name);
            }
        }
        if (first.isEmpty())
            first = candidate;
        else if (candidate == first)
            break;
        if (!autoNewStack || name.isEmpty() || numImagesInFolder(candidate) == 0)
            break;
    }

    if (autoNewStack && candidate == first && !name.isEmpty()) {
        // Numbers are joined, never put in through place markers: a name may hold "%1".
        const CString base = name;
        for (int n = 0; n < kMostFolderTries && numImagesInFolder(candidate) != 0; ++n) {
            // The number stays whole however long the name: it is what keeps the folders apart.
            name = fittedFolderName(base, parent, "(" + std::to_string(n) + ")");
            candidate = folderOf(name);
        }
    }
    return candidate;
}

CString CCoreFiles::pathToStack(bool create, CString* folderName)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (create && m_pathStack.isEmpty()) {
        const CString chosen = chooseStackFolder();
        if (!chosen.isEmpty()) {
            m_pathStack = chosen;
            m_indexValid = false;
            if (CDir(m_pathStack).exists())
                watch(m_pathStack);
            m_signalPathToStackChanged.invoke(m_pathStack);
            m_fileNaming.resetCounter(0);
            updateNumImages();
        } else {
            Logger() << QR_LOG_FUNCTION << "No stack folder could be named";
        }
    }

    if (folderName) {
        const std::string path = m_pathStack.toStdString();
        const size_t slash = path.rfind('/');
        *folderName = CString(slash == std::string::npos ? path : path.substr(slash + 1));
    }

    if (m_pathStack.isEmpty()) {
        if (m_watcher.watching())
            m_watcher.setPathToWatch(CString());
    } else if (!CDir(m_pathStack).exists()) {
        CDir dir(m_pathStack);
        if (dir.mkpath(CString())) {
            watch(m_pathStack);
        } else {
            triggerAssertion_u(CString("Error creating folder ") + m_pathStack + ": " + dir.lastErrorString(),
                               QR_ASSERT_FUNCTION, kSource, 409);
        }
    }
    return m_pathStack;
}

void CCoreFiles::setPathStack(const CString& path)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_pathStack = cleanPath(path);
    m_indexValid = false;
    m_watcher.setPathToWatch(m_pathStack);
    updateNumImages();
}

void CCoreFiles::makeStackFolder()
{
    pathToStack(true, nullptr);
    std::lock_guard<CMutex> guard(m_mutex);
    if (m_pathStack.isEmpty())
        return;
    CDir dir(m_pathStack);
    if (dir.exists())
        return;
    if (dir.mkpath(CString())) {
        watch(m_pathStack);
        updateNumImages();
    } else {
        triggerAssertion("dir.mkpath()", QR_ASSERT_FUNCTION, kSource, 450);
    }
}

CString CCoreFiles::fileNameToStore(const ObjectInfo& info)
{
    const CString stack = pathToStack(true, nullptr);
    if (stack.isEmpty())
        return CString();
    const CString stackPath = CFileSystemEngine::absolutePath(stack);

    auto checked = [&](const CString& name) -> CString {
        if (!isPlainRelativePath(name)) {
            Logger() << QR_LOG_FUNCTION << "The file name" << name << "does not lie inside the stack folder";
            return CString();
        }
        return stackPath + "/" + name;
    };

    if (!CDir(stackPath).exists()) {
        const CString name = m_fileNaming.nextName(info, false);
        return m_fileNaming.lastNameFailed() ? CString() : checked(name);
    }

    std::lock_guard<CMutex> guard(m_mutex);
    CString previous;
    CString full;
    for (int attempt = 0; attempt < kMostNameTries; ++attempt) {
        const CString name = m_fileNaming.nextName(info, false);
        if (m_fileNaming.lastNameFailed())
            return CString();
        full = checked(name);
        if (full.isEmpty() || m_fileNaming.canMatchPreviousNames())
            return full;
        // The folder's names are compared as the case-insensitive mask name + "*.*" would:
        // literally, so "*", "?" and "[" in a name match only themselves.
        if (!indexMatchesPrefix(lowered(name.toStdString())))
            return full;
        if (!m_savedFileTemplate.isEmpty())
            return full;
        // A template whose only varying part is the camera's name gives the same name
        // again; trying on would never end.
        if (name == previous)
            return full;
        previous = name;
    }
    return full;
}

bool CCoreFiles::indexMatchesPrefix(const std::string& lowerPrefix)
{
    const CString folder = m_pathStack;
    if (!m_indexValid || m_indexFolder != folder) {
        std::vector<Entry> entries;
        listFolder(CFileSystemEngine::absolutePath(folder), entries);
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const Entry& entry : entries)
            names.push_back(lowered(entry.name));
        rebuildIndex(folder, std::move(names));
    }
    for (auto it = std::lower_bound(m_index.begin(), m_index.end(), lowerPrefix); it != m_index.end(); ++it) {
        if (it->compare(0, lowerPrefix.size(), lowerPrefix) != 0)
            break;
        if (it->find('.', lowerPrefix.size()) != std::string::npos)
            return true;
    }
    return false;
}

void CCoreFiles::rebuildIndex(const CString& folder, std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    m_index = std::move(names);
    m_indexFolder = folder;
    m_indexValid = true;
}

void CCoreFiles::noteStoredFile(const CString& path)
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_indexValid)
        return;
    const std::string text = path.toStdString();
    const size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash);
    if (CFileSystemEngine::absolutePath(CString(folder)) != CFileSystemEngine::absolutePath(m_indexFolder))
        return;
    const std::string name = lowered(text.substr(slash + 1));
    const auto at = std::lower_bound(m_index.begin(), m_index.end(), name);
    if (at == m_index.end() || *at != name)
        m_index.insert(at, name);
}

void CCoreFiles::updateNumImages()
{
    std::lock_guard<CMutex> guard(m_mutex);
    const CString folder = pathToStack(false, nullptr);
    if (folder.isEmpty())
        return;
    const std::string path = CFileSystemEngine::absolutePath(folder).toStdString();
    std::vector<Entry> entries;
    int count = 0;
    std::vector<std::string> names;
    if (listFolder(CString(path), entries)) {
        names.reserve(entries.size());
        for (const Entry& entry : entries) {
            if (isImageEntry(path, entry))
                ++count;
            names.push_back(lowered(entry.name));
        }
    }
    rebuildIndex(folder, std::move(names));
    if (count != m_numImages) {
        m_numImages = count;
        m_signalNumImagesChanged.invoke(count);
    }
}

int CCoreFiles::numImagesInFolder(const CString& folder)
{
    const CString path = CFileSystemEngine::absolutePath(folder);
    std::vector<Entry> entries;
    if (!listFolder(path, entries))
        return 0;
    const std::string base = path.toStdString();
    int count = 0;
    for (const Entry& entry : entries)
        if (isImageEntry(base, entry))
            ++count;
    return count;
}

bool CCoreFiles::isImageFile(const CString& path)
{
    if (path.isEmpty())
        return false;
    CFileInfo info(path);
    return info.exists() && !info.isDirectory() && isImageSuffix(path.toStdString());
}

void CCoreFiles::onUpdate(float ms)
{
    if (m_watcher.watching()) {
        m_watcher.onUpdate();
        return;
    }
    m_msSinceRecount += ms;
    if (m_msSinceRecount >= 300.0f) {
        updateNumImages();
        m_msSinceRecount = 0.0f;
    }
    coretickpace::noteDueWithin(300.0f - m_msSinceRecount);
}

void CCoreFiles::stackFolderContentsChanged()
{
    updateNumImages();
}

void CCoreFiles::preferencesChanged()
{
    m_fileNaming.setTemplateName(templateFileName());
    const CString parent = parentFolder();
    const bool autoNewStack = CSettings(false).value(kAutoNewStackKey, ZQVariant(true)).toBool();
    if (parent != m_lastParentFolder || autoNewStack || templateFolderName().isEmpty()) {
        {
            std::lock_guard<CMutex> guard(m_mutex);
            m_pathStack.clear();
        }
        pathToStack(true, nullptr);
    }
    m_lastParentFolder = parentFolder();
}
