#pragma once
// The request queue and thread of CPB_DS_LoaderAbstract.

#include "sources/cpb_ds_loaderabstract.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// One queued request.
struct CPB_DS_LoaderAbstractRequest
{
    std::weak_ptr<CPB_DS_Item> item;
    CPB_DS_LoaderAbstract::LoadParams params;
    bool thumbnail = true;
};

class CPB_DS_LoaderAbstractPrivate
{
public:

    std::thread thread;
    std::atomic<bool> stop{false};
    // Guards queue, thumbnailInWork and wake. The thread never holds it while it loads or
    // calls a callback, so a callback may queue new requests.
    std::mutex mutex;
    // Set by a request, consumed by the thread: a wake-up given while the thread is busy
    // is kept until it next looks.
    std::condition_variable event;
    bool wake = false;
    std::vector<CPB_DS_LoaderAbstractRequest> queue;
    uint32_t thumbnailInWork = CPB_DS_Item::kNoId;
};
