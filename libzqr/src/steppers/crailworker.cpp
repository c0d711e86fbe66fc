#include "steppers/crailworker.h"

#include <chrono>
#include <future>

#include "thread/cworkerthread.h"

CRailWorker::CRailWorker(const std::string& name) : m_pool(std::make_unique<CWorkerThreadPool>(1, name)) {}

CRailWorker::~CRailWorker()
{
    if (m_pool && std::this_thread::get_id() == m_thread.load()) {
        std::thread([pool = std::move(m_pool)]() mutable { pool.reset(); }).detach();
    }
    m_pool.reset();
}

void CRailWorker::enqueue(std::function<void()> job)
{
    m_pool->enqueue([this, job = std::move(job)] {
        m_thread = std::this_thread::get_id();
        job();
    });
}

bool CRailWorker::flush(int timeoutMs)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    enqueue([done] { done->set_value(); });
    return finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}
