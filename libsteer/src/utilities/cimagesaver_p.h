#pragma once
// Inside the image saver: the geotag decision taken for one stored file.

#include "text/cstring.h"
#include "utilities/cimagesaver.h"
#include "utilities/clocationprovider.h"

#include "callback/cexecutionqueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace imagesaver {

struct GeotagPlan
{
    enum Kind { None, Exif, Sidecar };
    Kind kind = None;
    Location location;
    float direction = -1.0f;
};

// Reads the mode and the provider's fix, shows the accuracy balloons, and says which writer
// to use for a file of this extension (lower case).
GeotagPlan planGeotag(const CString& lowerExtension);

// Writes all `size` bytes to `fd` through `writer` (::write when null), going on after a
// short write or an interruption; false when a write failed.
bool writeAll(CImageSaver::WriteFunction writer, int fd, const char* data, size_t size);

// A file descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; false when the close reported a write error.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes and flushes the saver's files on a thread of its own, one save after the other in
// the order they were handed, so that the thread that ticks the core and draws the window
// never waits for the disk. Each save's answer is queued for that thread, which runs it in
// processAnswers().
class SaveWorker
{
public:
    // A save: runs on the worker, and gives the answer to run on the draining thread.
    using Job = std::function<std::function<void()>()>;

    SaveWorker() = default;
    ~SaveWorker() { finish(); }
    SaveWorker(const SaveWorker&) = delete;
    SaveWorker& operator=(const SaveWorker&) = delete;

    void hand(Job job);
    // Lets every save handed so far finish, then ends the thread; their answers still wait
    // for processAnswers().
    void finish();
    // Runs the answers queued so far, in the order of their saves.
    void processAnswers() { m_answers.processQueue(); }
    // Saves handed whose answer has not run yet.
    size_t underway() const { return m_underway.load(); }
    // Waits until every save handed so far has queued its answer, at most `bound`; true
    // when they all have.
    bool waitForSaves(std::chrono::milliseconds bound);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Job> m_jobs;
    size_t m_handed = 0;
    size_t m_done = 0;
    bool m_stop = false;
    std::atomic<size_t> m_underway{0};
    CExecutionQueue m_answers;
    std::thread m_thread;
};

extern const char* const kSaveFunction;
extern const char* const kSaverSource;

} // namespace imagesaver
