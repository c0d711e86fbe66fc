#include "zqworkingthreadprovider.h"

#include "core/logger.h"
#include "zqtimer.h"

#include <exception>
#include <immintrin.h>
#include <system_error>

namespace {

// Set on the pool's own threads: a run started there does not fan out again.
thread_local bool t_poolWorker = false;

// How long a run's caller polls for a worker that is still busy with its share before
// it sleeps: the share usually ends within moments of the caller's own. Idle workers do
// not poll: they park at once, so an idle pool costs no processor time.
constexpr auto kBusySpinTime = std::chrono::microseconds(50);

} // namespace

void ThreadJob::SetStatus(JobStatus s)
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        status = s;
    }
    condition.notify_all();
}

JobStatus ThreadJob::Status()
{
    std::lock_guard<std::mutex> hold(mutex);
    return status;
}

bool ThreadJob::SpinForStatus(JobStatus wanted) const
{
    const auto until = std::chrono::steady_clock::now() + kBusySpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (status.load(std::memory_order_acquire) == wanted)
                return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until)
            return status.load(std::memory_order_acquire) == wanted;
    }
}

bool ThreadJob::Withdraw()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (status != jsPosted)
        return false;
    status = jsReserved;
    job = nullptr;
    context.shared = nullptr;
    return true;
}

ZQThread::~ZQThread()
{
    // A derived thread stops and joins in its own destructor, while its state still
    // exists; this only catches a thread that was never asked to.
    if (m_thread.joinable()) {
        m_terminate = true;
        m_thread.join();
    }
}

bool ZQThread::TerminateThread()
{
    if (m_thread.joinable())
        m_terminate = true;
    return true;
}

bool ZQThread::Start()
{
    try {
        m_thread = std::thread([this] {
            RunThread();
            m_finished = true;
        });
    } catch (const std::system_error& e) {
        Logger() << "Image worker thread could not be started:" << e.what();
        return false;
    }
    return true;
}

void ZQThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

ZQMTWorkingThread::~ZQMTWorkingThread()
{
    TerminateThread();
    Join();
}

bool ZQMTWorkingThread::TerminateThread()
{
    {
        std::lock_guard<std::mutex> hold(m_job.mutex);
        m_terminate = true;
    }
    m_job.condition.notify_all();
    ZQWorkingThreadProvider::TheProvider().WakeParked();
    return true;
}

bool ZQMTWorkingThread::RunThread()
{
    t_poolWorker = true;
    ZQWorkingThreadProvider& provider = ZQWorkingThreadProvider::TheProvider();
    for (;;) {
        bool claimed = false;
        {
            std::lock_guard<std::mutex> hold(m_job.mutex);
            // A worker lent to a run stays until the run has released it, so a run never
            // waits for a job that nobody will run.
            if (m_terminate && m_job.status == jsIdle)
                break;
            // Taking the job and marking it running is one step under the lock: a run that
            // withdraws a job nobody has started yet cannot race with its start.
            if (m_job.status == jsPosted) {
                m_job.status = jsRunning;
                claimed = true;
            }
        }
        if (claimed)
            RunJob();
        else
            provider.Park([this] {
                const JobStatus s = m_job.status.load();
                return s == jsPosted || (m_terminate.load() && s == jsIdle);
            });
    }
    return true;
}

void ZQMTWorkingThread::RunJob()
{
    m_job.runStartTime = ZQTimer::Now();
    bool result = false;
    try {
        result = m_job.job(&m_job.context);
    } catch (const std::exception& e) {
        Logger() << "Image worker job failed with an exception:" << e.what();
    } catch (...) {
        Logger() << "Image worker job failed with an exception";
    }
    m_job.result = result;
    // Whatever the job captured is released before the run learns that it is done.
    m_job.job = nullptr;
    m_job.context.shared->activeWorkers.fetch_sub(1);
    m_job.context.shared = nullptr;
    m_job.runEndTime = ZQTimer::Now();
    m_job.SetStatus(jsDone);
}

ZQWorkingThreadProvider& ZQWorkingThreadProvider::TheProvider()
{
    static ZQWorkingThreadProvider* provider = new ZQWorkingThreadProvider;
    return *provider;
}

bool ZQWorkingThreadProvider::GetThreads(std::vector<Worker>& out, int n)
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (int slot = 0; slot < n; ++slot) {
        Worker found;
        for (const Worker& w : m_workers) {
            std::lock_guard<std::mutex> holdJob(w->m_job.mutex);
            if (w->m_job.status == jsIdle && !w->IsTerminating()) {
                w->m_job.status = jsReserved;
                found = w;
                break;
            }
        }
        if (!found) {
            found = std::make_shared<ZQMTWorkingThread>();
            found->m_job.status = jsReserved;
            if (!found->Start())
                return false;
            m_workers.push_back(found);
        }
        out.push_back(found);
    }
    return true;
}

bool ZQWorkingThreadProvider::ReleaseThreads(const std::vector<Worker>& workers)
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    bool stopping = false;
    for (const Worker& w : workers) {
        w->m_job.SetStatus(jsIdle);
        stopping = stopping || w->IsTerminating();
    }
    // A worker asked to stop while it was lent out stops once it is idle again.
    if (stopping)
        WakeParked();
    return true;
}

void ZQWorkingThreadProvider::WakeParked()
{
    // Taking the mutex orders the statuses set before this call ahead of any worker's
    // check of them, so a worker on its way to sleep cannot miss the notification.
    { std::lock_guard<std::mutex> hold(m_parkMutex); }
    m_parked.notify_all();
}

bool ZQWorkingThreadProvider::IsAlreadyThreaded() const
{
    return t_poolWorker;
}

size_t ZQWorkingThreadProvider::WorkerCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return m_workers.size();
}

bool ZQWorkingThreadProvider::DeleteAllThreads()
{
    if (t_poolWorker)
        return false;
    ZQWorkingThreadProvider& provider = TheProvider();
    std::vector<Worker> taken;
    {
        std::lock_guard<std::recursive_mutex> hold(provider.m_mutex);
        taken.swap(provider.m_workers);
    }
    for (const Worker& w : taken)
        w->TerminateThread();
    for (const Worker& w : taken)
        w->Join();
    return true;
}

bool zq_DeleteAllThreads()
{
    ZQWorkingThreadProvider::DeleteAllThreads();
    return true;
}

namespace {
// The pool exists from the library's load on.
const bool s_workingThreadProviderMade = (ZQWorkingThreadProvider::TheProvider(), true);
} // namespace
