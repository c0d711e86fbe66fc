#include "io/cfilesystemwatcher.h"

#include "core/logger.h"
#include "io/cdir.h"
#include "io/cfilesystemwatcher_p.h"

#include <chrono>

CFileSystemWatcherImpl::CFileSystemWatcherImpl(const CString& path, const std::function<void()>& callback)
    : m_path(path)
    , m_callback(callback)
{
}

CFileSystemWatcherImpl::~CFileSystemWatcherImpl() = default;

void CFileSystemWatcherImpl::deliverPendingChange()
{
    if (m_changed.exchange(false) && m_callback)
        m_callback();
}

CFileSystemWatcherGeneric::CFileSystemWatcherGeneric(const CString& path, const std::function<void()>& callback)
    : CFileSystemWatcherImpl(path, callback)
{
    // Started last, once every field it reads is in place.
    m_thread = std::thread(&CFileSystemWatcherGeneric::threadFunc, this);
}

CFileSystemWatcherGeneric::~CFileSystemWatcherGeneric()
{
    {
        // Setting the flag under the mutex means the thread either sees it before it
        // waits or is already waiting and gets the notification.
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CFileSystemWatcherGeneric::threadFunc()
{
    while (!m_stop) {
        const CStringList listing = CDir(m_path, CString("*")).fileList(false, true);
        if (listing != m_lastListing) {
            m_lastListing = listing;
            m_changed = true;
        }
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(m_interval), [this] { return m_stop.load(); });
    }
}

CFileSystemWatcher::CFileSystemWatcher(const CString& path)
{
    setPathToWatch(path);
}

CFileSystemWatcher::CFileSystemWatcher(const CFileSystemWatcher& other)
{
    setPathToWatch(other.watchingPath());
}

CFileSystemWatcher& CFileSystemWatcher::operator=(const CFileSystemWatcher& other)
{
    if (this != &other)
        setPathToWatch(other.watchingPath());
    return *this;
}

CFileSystemWatcher::~CFileSystemWatcher()
{
    m_impl.reset();
}

void CFileSystemWatcher::setPathToWatch(const CString& path)
{
    m_impl.reset();
    if (path.isEmpty())
        return;
    if (!CDir(path, CString("*")).exists()) {
        triggerAssertion_x("CDir(pathToWatch).exists()", CString("Path does not exist: ") + path,
                           "void CFileSystemWatcher::setPathToWatch(const CString &)", "src/io/cfilesystemwatcher", 33);
        return;
    }
    m_impl = std::make_unique<CFileSystemWatcherGeneric>(path, [this] { m_signalChangeDetected.invoke(); });
}

bool CFileSystemWatcher::watching() const
{
    return m_impl != nullptr;
}

CString CFileSystemWatcher::watchingPath() const
{
    return m_impl ? m_impl->path() : CString();
}

void CFileSystemWatcher::onUpdate()
{
    if (m_impl)
        m_impl->deliverPendingChange();
}

CSignal<>& CFileSystemWatcher::signalChangeDetected()
{
    return m_signalChangeDetected;
}
