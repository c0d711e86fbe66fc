#include "zqmultithreading.h"

#include "zqtimer.h"
#include "zqworkingthreadprovider.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kMaxThreads = 64;
// Work estimated below this many seconds is not worth waking workers for.
constexpr double kMinParallelSeconds = 0.001;
// Each participant of a run gets at least about this much of the work: a worker woken
// for less costs more in its wake-up than it saves. A parked worker starts some 10 to
// 60 microseconds after its wake-up (more on a loaded machine), so a share of 0.1 ms still
// gains most of its length; a run of a few milliseconds fans out to every processor.
constexpr double kMinShareSeconds = 0.0001;

// Participants of every allowed run when set (see ZQMultiThreading::ForceThreadCount).
std::atomic<int> g_forcedThreads{0};

// The processors this process may run on: its affinity mask, which taskset, numactl and
// container runtimes narrow.
int allowedProcessors()
{
    for (int size = 1024; size <= (1 << 20); size *= 4) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (::sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : static_cast<int>(std::min<long>(online, 1 << 20));
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whole processors of a quota of `quota` microseconds per `period`, rounded up; 0 for
// no quota.
int processorsOfQuota(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The processor quota of the process's control group and the groups above it (cgroup v2
// "cpu.max", v1 "cpu.cfs_quota_us"), as whole processors rounded up; 0 when there is none
// or it cannot be read.
int cgroupProcessors()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    int limit = 0;
    const auto tighten = [&limit](int n) {
        if (n > 0 && (limit == 0 || n < limit))
            limit = n;
    };
    while (std::getline(groups, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path.find("..") != std::string::npos)
            continue;
        bool v1 = false;
        for (size_t at = 0; at <= controllers.size();) {
            const size_t end = std::min(controllers.find(',', at), controllers.size());
            v1 = v1 || controllers.substr(at, end - at) == "cpu";
            at = end + 1;
        }
        if (!controllers.empty() && !v1)
            continue;
        // From the group up to the root: a quota anywhere above limits the group too.
        for (;;) {
            if (controllers.empty()) {
                std::istringstream max(firstLine("/sys/fs/cgroup" + path + "/cpu.max"));
                std::string quota;
                long long period = 0;
                if (max >> quota >> period && quota != "max")
                    tighten(processorsOfQuota(std::atoll(quota.c_str()), period));
            } else {
                const std::string dir = "/sys/fs/cgroup/cpu,cpuacct" + path;
                const std::string other = "/sys/fs/cgroup/cpu" + path;
                for (const std::string& d : {dir, other})
                    tighten(processorsOfQuota(std::atoll(firstLine(d + "/cpu.cfs_quota_us").c_str()),
                                              std::atoll(firstLine(d + "/cpu.cfs_period_us").c_str())));
            }
            if (path.empty() || path == "/")
                break;
            const size_t slash = path.find_last_of('/');
            path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }
    return limit;
}

} // namespace

bool ZQThreadingContext::ClaimNext(int step)
{
    step = std::max(step, 1);
    const int64_t size = static_cast<int64_t>(shared->last) - shared->first + 1;
    const int64_t i = shared->nextIndex.fetch_add(step);
    if (i >= size) {
        count = 0;
        return false;
    }
    index = static_cast<int>(shared->first + i);
    count = static_cast<int>(std::min<int64_t>(size - i, step));
    return true;
}

int ZQThreadingContext::ClaimStep(int count) const
{
    const int threads = shared ? std::max(shared->threadCount, 1) : 1;
    return std::max(1, count / (16 * threads));
}

int ZQMultiThreading::ForceThreadCount(int count)
{
    return g_forcedThreads.exchange(std::clamp(count, 0, kMaxThreads));
}

int ZQMultiThreading::GetNumberOfProcessors(bool realCores, int* realCount, int* logicalCount)
{
    static const int logical = [] {
        int n = allowedProcessors();
        const int quota = cgroupProcessors();
        if (quota > 0)
            n = std::min(n, quota);
        return std::max(n, 1);
    }();
    const int real = logical;
    if (realCount)
        *realCount = real;
    if (logicalCount)
        *logicalCount = logical;
    return realCores ? real : logical;
}

bool ZQMultiThreading::StartThreading(const ZQThreadingJob& job, int first, int last, bool allowThreads, double work,
                                      double* averagePerformance, bool realCores)
{
    if (!job)
        throw std::bad_function_call();
    // An operation's average is shared by every thread that runs the operation. It holds
    // the seconds one thread needs per unit of work.
    double* p = averagePerformance;
    const double average = p ? std::atomic_ref<double>(*p).load(std::memory_order_relaxed) : 0.0;
    const int processors = std::min(GetNumberOfProcessors(realCores), kMaxThreads);
    int threads = 1;
    const int forced = g_forcedThreads.load(std::memory_order_relaxed);
    if (allowThreads && forced > 0) {
        threads = std::min(forced, kMaxThreads);
    } else if (allowThreads) {
        if (!p || average <= 0.0) {
            threads = processors; // nothing measured yet
        } else {
            // As many participants as the work keeps busy for a worthwhile share each.
            const double single = average * work;
            if (single >= kMinParallelSeconds)
                threads = static_cast<int>(std::clamp(single / kMinShareSeconds, 1.0, static_cast<double>(processors)));
        }
    }
    const bool onePerThread = last == -1 && first == 0;
    if (onePerThread)
        last = threads - 1;
    const int64_t count = static_cast<int64_t>(last) - first + 1;
    int n = static_cast<int>(std::clamp<int64_t>(count, 1, threads));
    ZQWorkingThreadProvider& provider = ZQWorkingThreadProvider::TheProvider();
    if (n >= 2 && provider.IsAlreadyThreaded())
        n = 1;

    std::vector<ZQWorkingThreadProvider::Worker> workers;
    if (n >= 2) {
        // A refused thread makes the run smaller, never wrong: the participants claim
        // indices until none are left, however many they are.
        provider.GetThreads(workers, n - 1);
        n = 1 + static_cast<int>(workers.size());
    }
    ZQThreadingRun run;
    run.threadCount = n;
    run.activeWorkers = n;
    run.nextIndex = 0;
    run.callerThread = std::this_thread::get_id();
    run.first = first;
    run.last = last;

    for (size_t k = 0; k < workers.size(); ++k) {
        ThreadJob& j = workers[k]->m_job;
        {
            std::lock_guard<std::mutex> hold(j.mutex);
            j.result = true;
            j.job = job;
            j.context = ZQThreadingContext{static_cast<int>(k) + 1, &run, first, 0};
            j.status = jsPosted;
            j.postedTime = ZQTimer::Now();
        }
    }
    if (!workers.empty())
        provider.WakeParked();

    ZQThreadingContext own{0, &run, first, 0};
    bool result = false;
    std::exception_ptr failure;
    const double ownStart = ZQTimer::Now();
    try {
        result = job(&own);
    } catch (...) {
        // The workers still point at this run: they finish before anything leaves.
        failure = std::current_exception();
    }
    // The work done, in seconds of one thread: the participants' own times, without the
    // time a worker took to wake up or the caller spent waiting.
    double busy = ZQTimer::Now() - ownStart;

    for (const auto& w : workers) {
        ThreadJob& j = w->m_job;
        // A worker that has not started by the time the caller has finished its own part
        // and every index is claimed would find nothing left: the run takes its job back
        // instead of waiting for it to wake up, so a run is never slower than the caller
        // alone. A run that gives every participant its own index, and one whose indices
        // are not all claimed (its caller part threw or stopped early, or its job runs
        // once per participant without claiming), waits for all of them.
        const bool exhausted = run.nextIndex.load() >= count;
        if (!onePerThread && !failure && exhausted && j.Withdraw()) {
            run.activeWorkers.fetch_sub(1);
            continue;
        }
        if (!j.SpinForStatus(jsDone)) {
            while (!j.WaitForStatus(jsDone, std::chrono::hours(1000), false)) {
            }
        }
        j.collectedTime = ZQTimer::Now();
        std::lock_guard<std::mutex> hold(j.mutex);
        result = result && j.result;
        busy += std::max(0.0, j.runEndTime - j.runStartTime);
    }
    if (!workers.empty())
        provider.ReleaseThreads(workers);

    if (work != 0.0 && p) {
        // Measured as one thread's time for the work, whatever the number of participants:
        // the next run of the same size decides from what it would cost on one thread.
        std::atomic_ref<double> shared(*p);
        const double measured = busy / work;
        const double old = shared.load(std::memory_order_relaxed);
        shared.store(old > 0.0 ? 0.1 * measured + 0.9 * old : measured, std::memory_order_relaxed);
    }
    if (failure)
        std::rethrow_exception(failure);
    return result;
}
