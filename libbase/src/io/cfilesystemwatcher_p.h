#pragma once
// The watching implementations behind CFileSystemWatcher: a polling thread per folder.

#include "text/cstring.h"
#include "text/cstringlist.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CFileSystemWatcherImpl
{
public:
    CFileSystemWatcherImpl(const CString& path, const std::function<void()>& callback);
    virtual ~CFileSystemWatcherImpl() = 0;

    const CString& path() const { return m_path; }
    // Runs the callback when a change is pending, clearing the flag atomically.
    void deliverPendingChange();

protected:
    CString m_path;
    std::function<void()> m_callback;
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_stop{false};
};

// Lists the folder once per interval on its own thread and raises the change flag when
// the list of names differs from the previous one.
class CFileSystemWatcherGeneric : public CFileSystemWatcherImpl
{
public:
    CFileSystemWatcherGeneric(const CString& path, const std::function<void()>& callback);
    ~CFileSystemWatcherGeneric() override;

    void threadFunc();

private:
    std::thread m_thread;
    std::condition_variable m_wake;
    std::mutex m_wakeMutex;
    CStringList m_lastListing;
    uint32_t m_interval = 1000;
};
