#pragma once
// The parallel loop of the image library: a job runs over an index range on the calling
// thread and on workers borrowed from the process-wide pool, each participant claiming
// small runs of indices until none are left.

#include "zqlock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

struct ZQThreadingRun;

// What one participant of a run is handed.
struct ZQThreadingContext {
    int threadIndex = 0;             // 0 for the calling thread, 1 to n - 1 for the workers
    ZQThreadingRun* shared = nullptr; // the run this participant works on
    int index = 0;                   // first index the participant currently holds
    int count = 0;                   // how many consecutive indices it holds; 0 once done

    // Claims the next `step` indices (fewer at the end) into index and count; false, with
    // count 0, once the range is used up.
    bool ClaimNext(int step = 1);

    // A step for ClaimNext over `count` indices that gives each participant about sixteen
    // claims: runs of neighbouring rows keep a thread on one stretch of memory, and sixteen
    // claims per thread still even out threads that start late. At least 1.
    int ClaimStep(int count) const;
};

// The state of one run, on the stack of the thread that started it.
struct ZQThreadingRun {
    int threadCount = 1;                 // participants, the caller included
    std::atomic<int> activeWorkers{0};   // counted down by each worker whose job returned
    std::atomic<int64_t> nextIndex{0};   // next unclaimed index, as an offset from first
    std::thread::id callerThread;
    int first = 0;
    int last = -1;
    ZQLock lock;                         // for jobs that merge per-thread partial results
};

using ZQThreadingJob = std::function<bool(ZQThreadingContext*)>;

class ZQMultiThreading {
public:
    // Runs `job` over first..last inclusive on up to min(processors, 64) threads, the
    // caller among them. With an average (seconds per unit of work) a run estimated under
    // a millisecond stays on the calling thread; the average is updated after the run.
    // first 0 and last -1 mean one index per thread. A run started inside a worker stays
    // on that worker. True when every participant's job returned true. A job without a
    // target throws std::bad_function_call; an exception from the caller's own part of
    // the job is rethrown once the workers are done.
    static bool StartThreading(const ZQThreadingJob& job, int first, int last, bool allowThreads, double work,
                               double* averagePerformance, bool realCores = false);

    // Makes every run that allows threads ask for `count` participants (at most 64, even
    // beyond the processors), whatever its estimate says, until called again with 0; a run
    // of fewer indices than that still has one participant per index. Returns the count
    // in force before. For tests, which need runs on a given number of threads to show
    // that a result does not depend on it.
    static int ForceThreadCount(int count);

    // Processors online (1 when the system reports none), read once. The real-core count
    // equals the logical count.
    static int GetNumberOfProcessors(bool realCores, int* realCount = nullptr, int* logicalCount = nullptr);
};
