#pragma once
// The request queue and thread of CPB_DS_LoaderAbstract.

#include "sources/cpb_ds_loaderabstract.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// One queued request.
struct CPB_DS_LoaderAbstractRequest
{
    std::weak_ptr<CPB_DS_Item> item;
    CPB_DS_LoaderAbstract::LoadParams params;
    bool thumbnail = true;
    // The newest drawing pass that asked for it, and when it was (last) asked for.
    uint64_t pass = 0;
    uint64_t order = 0;
};

class CPB_DS_LoaderAbstractPrivate
{
public:

    // Whether a thumbnail last asked for by `pass` is still on screen: asked for outside any
    // pass, or by the newest pass or the one before, unless a pass after it has ended.
    // Under `mutex`.
    bool wanted(uint64_t pass) const { return pass == 0 || (pass + 1 >= newestPass && pass >= endedPass); }
    // Moves the queued thumbnails no longer wanted into `dropped`, whose owner releases
    // them outside the lock. Under `mutex`.
    void dropUnwanted(std::vector<CPB_DS_LoaderAbstractRequest>& dropped);
    // Takes the request to serve next out of the queue: the full image, else the thumbnail
    // of the newest pass asked for first. False when the queue is empty. Under `mutex`.
    bool takeNext(CPB_DS_LoaderAbstractRequest& entry);

    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // Guards queue, thumbnailsInWork, serving, newestPass, endedPass, nextOrder and wake. No
    // thread holds it while it loads or calls a callback, so a callback may queue new
    // requests.
    std::mutex mutex;
    // Set by a request, consumed by a thread: a wake-up given while every thread is busy is
    // kept until one next looks.
    std::condition_variable event;
    bool wake = false;
    std::vector<CPB_DS_LoaderAbstractRequest> queue;
    // The thumbnails being made, each with the newest drawing pass that asked for it.
    std::map<uint32_t, uint64_t> thumbnailsInWork;
    // Requests taken from the queue whose loads and callbacks have not yet ended.
    int serving = 0;
    uint64_t newestPass = 0;
    // The newest pass known to have ended.
    uint64_t endedPass = 0;
    uint64_t nextOrder = 0;
};
