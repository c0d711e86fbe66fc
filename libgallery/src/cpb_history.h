#pragma once
// The photo browser's back and forward history. A step keeps the grid's controller of that
// moment, and with it the level's renderer and model, together with the scroll position, so
// going back shows the level as it was left.

#include "thread/cmutex.h"

#include <cstddef>
#include <deque>
#include <memory>

class CPB_ControllerAbstract;
class CPhotoBrowser;

class CPB_History
{
public:
    // Steps kept on each side; the oldest go first. Every step keeps a whole level alive.
    static constexpr std::size_t kMaxSteps = 50;

    struct BackAction
    {
        std::shared_ptr<CPB_ControllerAbstract> controller;
        float position = 0.0f;
    };

    CPB_History();
    ~CPB_History();
    CPB_History(const CPB_History&) = delete;
    CPB_History& operator=(const CPB_History&) = delete;

    void init(const std::shared_ptr<CPhotoBrowser>& browser);

    // The grid's controller and scroll position now; empty without the browser or grid.
    BackAction makeCurrentAction() const;
    // Records the current state before the caller moves on; forgets the forward steps.
    void addBackAction();
    void back();
    void forward();
    // Shows a stored state: its controller, then its scroll position.
    void applyAction(const BackAction& action);
    // Enables "Back" and "Forward" when there is a step to take.
    void checkUI();

    std::size_t numBackSteps() const;
    std::size_t numForwardSteps() const;

private:
    static void push(std::deque<BackAction>& stack, BackAction action);
    // Moves from `from` to the state on top of `to`.
    void step(std::deque<BackAction>& from, std::deque<BackAction>& to);

    std::weak_ptr<CPhotoBrowser> m_browser;
    std::deque<BackAction> m_back;
    std::deque<BackAction> m_forward;
    mutable CMutex m_mutex;
};
