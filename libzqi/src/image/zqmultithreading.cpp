#include "zqmultithreading.h"

#include "zqtimer.h"
#include "zqworkingthreadprovider.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

constexpr int kMaxThreads = 64;
// Work estimated below this many seconds is not worth waking workers for.
constexpr double kMinParallelSeconds = 0.001;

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

int ZQMultiThreading::GetNumberOfProcessors(bool realCores, int* realCount, int* logicalCount)
{
    static const int logical = [] {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n < 1 ? 1 : static_cast<int>(std::min<long>(n, 1 << 20));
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
    // An operation's average is shared by every thread that runs the operation.
    double* p = averagePerformance;
    const double average = p ? std::atomic_ref<double>(*p).load(std::memory_order_relaxed) : 0.0;
    int threads = 1;
    if (allowThreads && (!p || average == 0.0 || average * work >= kMinParallelSeconds))
        threads = std::min(GetNumberOfProcessors(realCores), kMaxThreads);
    if (last == -1 && first == 0)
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
    const double start = ZQTimer::Now();

    for (size_t k = 0; k < workers.size(); ++k) {
        ThreadJob& j = workers[k]->m_job;
        {
            std::lock_guard<std::mutex> hold(j.mutex);
            j.result = true;
            j.job = job;
            j.context = ZQThreadingContext{static_cast<int>(k) + 1, &run, first, 0};
            j.status = jsPosted;
        }
        j.postedTime = ZQTimer::Now();
    }
    if (!workers.empty())
        provider.WakeParked();

    ZQThreadingContext own{0, &run, first, 0};
    bool result = false;
    std::exception_ptr failure;
    try {
        result = job(&own);
    } catch (...) {
        // The workers still point at this run: they finish before anything leaves.
        failure = std::current_exception();
    }

    for (const auto& w : workers) {
        if (!w->m_job.SpinForStatus(jsDone)) {
            while (!w->m_job.WaitForStatus(jsDone, std::chrono::hours(1000), false)) {
            }
        }
        w->m_job.collectedTime = ZQTimer::Now();
        std::lock_guard<std::mutex> hold(w->m_job.mutex);
        result = result && w->m_job.result;
    }
    if (!workers.empty())
        provider.ReleaseThreads(workers);

    if (work != 0.0 && p) {
        // The average measures the work in thread-seconds: the run's time multiplied by its
        // participants. Measured by the run's time alone, a run that fanned out looks n
        // times cheaper, the next run of the same size falls under the threshold and runs
        // on one thread, which measures slow again: the operation would swap between one
        // and all threads from run to run.
        std::atomic_ref<double> shared(*p);
        const double measured = (ZQTimer::Now() - start) * n / work;
        shared.store(0.1 * measured + 0.9 * shared.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    if (failure)
        std::rethrow_exception(failure);
    return result;
}
