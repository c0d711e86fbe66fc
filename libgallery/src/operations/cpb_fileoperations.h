#pragma once
// The browser's file operations, all in menu group 2: copy puts the grid's selection into
// the browser's clipboard; paste copies the clipboard into the shown album (or one group's
// album) on its own thread with progress and a Stop button; new folder asks for a name and
// makes the folder on its own thread.

#include "operations/cpb_operationbase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>

class CPB_OperationCopy : public CPB_OperationBase
{
public:
    CString name() const override;
    GroupType groupType() const override;
    // GUI thread: the selection becomes the browser's clipboard, selection mode ends, and
    // the finished signal is emitted. False without the browser or its grid.
    bool start() override;
    bool canStart() const override;
};

class CPB_OperationPaste : public CPB_OperationWithThread
{
public:
    static constexpr uint32_t kShownAlbum = 0xFFFFFFFFu;

    ~CPB_OperationPaste() override;
    CString name() const override;
    GroupType groupType() const override;
    bool canStart() const override;
    // Pastes into the album of that grid group; the group stays chosen for later starts.
    bool startPasteIntoGroup(unsigned int group);
    // What the last paste did (its thread has ended when the finished signal comes).
    CPB_ImportReport lastReport() const;
    // The message that tells the user of a paste of `total` files that stopped or could not
    // write every file: how many arrived, and each file that did not with its reason.
    static CString reportText(const CPB_ImportReport& report, uint64_t total);

protected:
    void threadFunc() override;

private:
    std::atomic<uint32_t> m_groupId{kShownAlbum};
    mutable std::mutex m_reportMutex;
    CPB_ImportReport m_report;
};

class CPB_OperationCreate : public CPB_OperationWithThread
{
public:
    static constexpr uint32_t kShownAlbum = 0xFFFFFFFFu;
    // How long the thread waits for the name; an unanswered request then counts as
    // cancelled.
    static constexpr std::chrono::minutes kAnswerTimeout{10};

    ~CPB_OperationCreate() override;
    CString name() const override;
    GroupType groupType() const override;
    bool canStart() const override;
    bool stop() override;
    // Creates in the album of that grid group; on failure the group is forgotten.
    bool startCreateIntoGroup(unsigned int group);

protected:
    void threadFunc() override;

private:
    std::atomic<uint32_t> m_groupId{kShownAlbum};
    // Wakes the waiting thread on a stop.
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
};
