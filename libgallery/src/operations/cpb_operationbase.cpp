#include "operations/cpb_operationbase.h"

#include "widgets/cprogressdialog.h"
#include "widgets/cprogressround.h"

void CPB_JoinThread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

CPB_OperationBase::CPB_OperationBase() = default;

CPB_OperationBase::~CPB_OperationBase() = default;

void CPB_OperationBase::init() {}

CString CPB_OperationBase::name() const
{
    return CString("Base");
}

CPB_OperationBase::GroupType CPB_OperationBase::groupType() const
{
    return kNoGroup;
}

bool CPB_OperationBase::start()
{
    return false;
}

bool CPB_OperationBase::stop()
{
    return false;
}

bool CPB_OperationBase::inProgress() const
{
    return false;
}

bool CPB_OperationBase::canStart() const
{
    return false;
}

void CPB_OperationBase::setBrowser(const std::shared_ptr<CPB_BrowserAccess>& browser)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_browser = browser;
}

std::shared_ptr<CPB_BrowserAccess> CPB_OperationBase::browser() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_browser.lock();
}

void CPB_OperationBase::setData(const std::shared_ptr<CPB_Clipboard>& data)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_data = data;
}

std::shared_ptr<CPB_Clipboard> CPB_OperationBase::data() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_data;
}

void CPB_OperationBase::onUpdate()
{
    m_queue.processQueue();
}

void CPB_OperationBase::queueWithBrowser(const std::function<void(CPB_BrowserAccess&)>& call)
{
    std::weak_ptr<CPB_BrowserAccess> weak;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        weak = m_browser;
    }
    m_queue.invokeQueued([weak, call] {
        if (const std::shared_ptr<CPB_BrowserAccess> browser = weak.lock())
            call(*browser);
    });
}

void CPB_OperationBase::showProgress(const CString& buttonText, const CString& labelText)
{
    queueWithBrowser([buttonText, labelText](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressDialog> dialog = browser.progressDialog()) {
            dialog->setButtonText(buttonText);
            dialog->setVisible(true);
            // Operations give their progress in per cent (setProgressValue).
            dialog->setRange(0.0f, 100.0f);
            dialog->setProgressValue(0.0f);
            dialog->setLabelText(labelText);
        }
    });
}

void CPB_OperationBase::hideProgress()
{
    queueWithBrowser([](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressDialog> dialog = browser.progressDialog())
            dialog->setVisible(false);
    });
}

void CPB_OperationBase::setProgressValue(float value)
{
    queueWithBrowser([value](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressDialog> dialog = browser.progressDialog())
            dialog->setProgressValue(value);
    });
}

void CPB_OperationBase::setProgressText(const CString& labelText)
{
    queueWithBrowser([labelText](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressDialog> dialog = browser.progressDialog())
            dialog->setLabelText(labelText);
    });
}

void CPB_OperationBase::showProgressRound()
{
    queueWithBrowser([](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressRound> round = browser.progressRound()) {
            round->setVisible(true);
            round->setProgressType(CProgressRound::ptSpinner);
            round->start();
            round->setValue(0.0f);
        }
    });
}

void CPB_OperationBase::hideProgressRound()
{
    queueWithBrowser([](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressRound> round = browser.progressRound()) {
            round->stop();
            round->setVisible(false);
        }
    });
}

void CPB_OperationBase::setProgressRoundValue(float value)
{
    queueWithBrowser([value](CPB_BrowserAccess& browser) {
        if (const std::shared_ptr<CProgressRound> round = browser.progressRound()) {
            if (round->progressType() == CProgressRound::ptSpinner) {
                round->setProgressType(CProgressRound::ptRing);
                round->stop();
            }
            round->setValue(value);
        }
    });
}

CPB_OperationWithThread::CPB_OperationWithThread() = default;

CPB_OperationWithThread::~CPB_OperationWithThread()
{
    stopAndJoin();
}

void CPB_OperationWithThread::stopAndJoin()
{
    m_stop = true;
    // The last reference may go on the operation's own thread.
    CPB_JoinThread(m_thread);
}

bool CPB_OperationWithThread::start()
{
    if (m_inProgress)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_stop = false;
    m_inProgress = true;
    m_thread = std::thread([this] {
        threadFunc();
        m_inProgress = false;
        signal_finished().invoke();
    });
    return true;
}

bool CPB_OperationWithThread::stop()
{
    m_stop = true;
    return true;
}

bool CPB_OperationWithThread::inProgress() const
{
    return m_inProgress;
}

void CPB_OperationWithThread::threadFunc()
{
    m_inProgress = false;
}
