#pragma once
// The state of CPB_DataSourcePtp, shared between the GUI thread (camera signals, the tick)
// and the threads that wait for thumbnails and downloads.

#include "sources/cpb_datasourceptp.h"

#include "callback/cexecutionqueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

// One thumbnail request: its own state, so that an answer that comes after its wait ended
// cannot be taken for the next request's.
struct CPB_PtpThumbnailWait
{
    uint32_t handle = 0;
    CByteArray data;
    bool done = false;
};

// One download: its parts travel from the GUI thread to the waiting thread here.
struct CPB_PtpDownload
{
    uint32_t handle = 0;
    uint64_t size = 0;
    uint64_t parts = 0;
    uint64_t received = 0; // parts taken from the camera
    uint64_t receivedBytes = 0;
    std::deque<CByteArray> waiting;
    bool failed = false;
    bool ended = false;
    std::chrono::steady_clock::time_point lastActivity;
};

class CPB_DataSourcePtpPrivate
{
public:
    mutable std::mutex mutex; // everything below but the slots and the queue
    std::condition_variable changed; // a thumbnail or part arrived, a download failed or was stopped
    bool started = false;
    std::vector<uint32_t> pendingHandles;
    std::map<uint32_t, ObjectInfo> objects;
    std::shared_ptr<CPB_PtpThumbnailWait> thumbnail;
    std::set<std::shared_ptr<CPB_PtpDownload>> downloads;
    uint64_t cameraStamp = 0;
    int inactivityMs = CPB_DataSourcePtp::kDefaultInactivityMs;

    std::thread::id guiThread;
    // Camera requests of other threads, and re-bindings asked for off the GUI thread: the
    // camera core is driven from the GUI thread only.
    CExecutionQueue guiCalls;
    std::atomic<bool> rebindQueued{false};

    CSlotHolder deviceListSlots;
    CSlot slotImageList;
    CSlot slotSessionStarted;
    CSlot slotObjectInfo;
    CSlot slotThumbnail;
    CSlot slotObjectAdded;
    CSlot slotObjectRemoved;
};
