#pragma once
// Tells its owner, on the owner's update tick, that the set of entry names in a folder
// changed, or, where the kernel's notices are heard, that a file in it was written and closed.

#include "callback/callback.h"
#include "text/cstring.h"

#include <memory>

class CFileSystemWatcherImpl;

class CFileSystemWatcher
{
public:
    explicit CFileSystemWatcher(const CString& path = CString());
    // A copy watches the same path with a thread of its own; connections stay behind.
    CFileSystemWatcher(const CFileSystemWatcher& other);
    CFileSystemWatcher& operator=(const CFileSystemWatcher& other);
    ~CFileSystemWatcher();

    // Stops any current watching; then watches `path` when it is an existing folder.
    void setPathToWatch(const CString& path);
    bool watching() const;
    // Whether the kernel's notices are heard now (the folder is not listed at intervals):
    // an owner then need not look at the folder itself for what they report.
    bool hearsKernelNotices() const;
    CString watchingPath() const;

    // Call from the owner's tick: emits signalChangeDetected once when the watching thread
    // saw a change since the last call.
    void onUpdate();
    CSignal<>& signalChangeDetected();

private:
    std::unique_ptr<CFileSystemWatcherImpl> m_impl;
    CSignal<> m_signalChangeDetected;
};
