#pragma once
// The base of the photo browser's operations: a menu name and group, the browser they
// work on, an optional input clipboard, a queue of calls that the GUI thread runs on the
// browser's tick, a finished signal, and progress calls that any thread may make. Also the
// operation that works on a thread of its own.

#include "operations/cpb_browseraccess.h"

#include "callback/callback.h"
#include "callback/cexecutionqueue.h"
#include "text/cstring.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// Waits for the thread to end; on the thread itself, which cannot wait for itself, lets it
// run on detached.
void CPB_JoinThread(std::thread& thread);

class CPB_OperationBase : public enable_shared_from_this_nothrow<CPB_OperationBase>
{
public:
    // The menu group of an operation: 0 none, 1 the first (unused), 2 the file operations,
    // 3 focus stacking.
    using GroupType = int;
    static constexpr GroupType kNoGroup = 0;
    static constexpr GroupType kFirstGroup = 1;
    static constexpr GroupType kFileGroup = 2;
    static constexpr GroupType kStackingGroup = 3;

    CPB_OperationBase();
    virtual ~CPB_OperationBase();
    CPB_OperationBase(const CPB_OperationBase&) = delete;
    CPB_OperationBase& operator=(const CPB_OperationBase&) = delete;

    virtual void init();
    virtual CString name() const;
    virtual GroupType groupType() const;
    virtual bool start();
    virtual bool stop();
    virtual bool inProgress() const;
    virtual bool canStart() const;

    void setBrowser(const std::shared_ptr<CPB_BrowserAccess>& browser);
    // Null once the browser is gone.
    std::shared_ptr<CPB_BrowserAccess> browser() const;
    void setData(const std::shared_ptr<CPB_Clipboard>& data);
    std::shared_ptr<CPB_Clipboard> data() const;

    // Runs the queued GUI calls (GUI thread).
    void onUpdate();
    CExecutionQueue& queue() { return m_queue; }
    CSignal<>& signal_finished() { return m_finished; }

    // Progress, from any thread: each queues one call that finds the browser's dialog or
    // round indicator on the GUI thread, and does nothing when either is gone.
    void showProgress(const CString& buttonText, const CString& labelText);
    void hideProgress();
    void setProgressValue(float value); // 0 to 100
    // The progress box's caption, while it shows.
    void setProgressText(const CString& labelText);
    void showProgressRound();
    void hideProgressRound();
    void setProgressRoundValue(float value); // 0 to 1

private:
    // Queues a call that runs with the browser, when it still exists, on the GUI thread.
    void queueWithBrowser(const std::function<void(CPB_BrowserAccess&)>& call);

    mutable std::mutex m_mutex; // the browser and data references
    std::weak_ptr<CPB_BrowserAccess> m_browser;
    std::shared_ptr<CPB_Clipboard> m_data;
    CExecutionQueue m_queue;
    CSignal<> m_finished;
};

class CPB_OperationWithThread : public CPB_OperationBase
{
public:
    CPB_OperationWithThread();
    // Stops and joins a running thread. A subclass whose threadFunc uses its own members
    // calls stopAndJoin() first in its destructor.
    ~CPB_OperationWithThread() override;

    // False while a run is in progress; otherwise starts threadFunc on a new thread, which
    // emits the finished signal when it ends.
    bool start() override;
    // Asks the running threadFunc to stop; true.
    bool stop() override;
    bool inProgress() const override;

protected:
    virtual void threadFunc();
    bool stopRequested() const { return m_stop; }
    void clearInProgress() { m_inProgress = false; }
    void stopAndJoin();

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_inProgress{false};
    std::thread m_thread;
};
