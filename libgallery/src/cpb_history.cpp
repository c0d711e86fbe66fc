#include "cpb_history.h"

#include "cpb_controllerabstract.h"
#include "cpb_view.h"
#include "cphotobrowser.h"
#include "widgets/cbutton.h"

#include <mutex>

CPB_History::CPB_History() = default;

CPB_History::~CPB_History() = default;

void CPB_History::init(const std::shared_ptr<CPhotoBrowser>& browser) { m_browser = browser; }

CPB_History::BackAction CPB_History::makeCurrentAction() const
{
    const std::shared_ptr<CPhotoBrowser> browser = m_browser.lock();
    const std::shared_ptr<CPB_View> view = browser ? browser->m_view.lock() : nullptr;
    if (!view)
        return BackAction();
    return BackAction{view->controller(), view->startY()};
}

void CPB_History::push(std::deque<BackAction>& stack, BackAction action)
{
    stack.push_back(std::move(action));
    while (stack.size() > kMaxSteps)
        stack.pop_front();
}

void CPB_History::addBackAction()
{
    BackAction current = makeCurrentAction();
    {
        std::lock_guard<CMutex> guard(m_mutex);
        push(m_back, std::move(current));
        m_forward.clear();
    }
    checkUI();
}

void CPB_History::step(std::deque<BackAction>& from, std::deque<BackAction>& to)
{
    BackAction target;
    {
        std::lock_guard<CMutex> guard(m_mutex);
        if (from.empty())
            return;
        target = std::move(from.back());
        from.pop_back();
        push(to, makeCurrentAction());
    }
    applyAction(target);
    checkUI();
}

void CPB_History::back() { step(m_back, m_forward); }

void CPB_History::forward() { step(m_forward, m_back); }

void CPB_History::applyAction(const BackAction& action)
{
    if (!action.controller)
        return;
    const std::shared_ptr<CPhotoBrowser> browser = m_browser.lock();
    const std::shared_ptr<CPB_View> view = browser ? browser->m_view.lock() : nullptr;
    if (!view)
        return;
    // Making the controller current scrolls to the top, so the position comes after.
    view->setController(action.controller);
    view->setShowPosition(action.position);
}

void CPB_History::checkUI()
{
    const std::shared_ptr<CPhotoBrowser> browser = m_browser.lock();
    if (!browser)
        return;
    std::lock_guard<CMutex> guard(m_mutex);
    if (const std::shared_ptr<CButton> button = browser->m_buttonBack.lock())
        button->setEnabled(!m_back.empty());
    if (const std::shared_ptr<CButton> button = browser->m_buttonForward.lock())
        button->setEnabled(!m_forward.empty());
}

std::size_t CPB_History::numBackSteps() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_back.size();
}

std::size_t CPB_History::numForwardSteps() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_forward.size();
}
