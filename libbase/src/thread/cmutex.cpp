#include "thread/cmutex.h"

#include "core/logger.h"
#include "core/assertfunction.h"

CMutex::CMutex()
{
    init();
}

CMutex::CMutex(const CMutex&)
{
    init();
}

CMutex& CMutex::operator=(const CMutex&)
{
    if (!(m_lockCounter == 0))
        triggerAssertion("m_lockCounter == 0", QR_ASSERT_FUNCTION,
                         "src/thread/cmutex.cpp", __LINE__);
    return *this;
}

CMutex::~CMutex()
{
    if (!(m_lockCounter == 0)) {
        triggerAssertion("m_lockCounter == 0", QR_ASSERT_FUNCTION, "src/thread/cmutex.cpp", __LINE__);
        // Held by this thread (the recursive try succeeds): release every hold, so the
        // mutex is destroyed unlocked rather than in a state the system may refuse.
        if (pthread_mutex_trylock(&m_mutex) == 0) {
            for (int holds = m_lockCounter + 1; holds > 0; --holds)
                pthread_mutex_unlock(&m_mutex);
            m_lockCounter = 0;
        }
    }
    pthread_mutex_destroy(&m_mutex);
}

void CMutex::init()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m_lockCounter = 0;
}

int CMutex::lock()
{
    const int result = pthread_mutex_lock(&m_mutex);
    if (result == 0)
        ++m_lockCounter;
    return result;
}

bool CMutex::tryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    ++m_lockCounter;
    return true;
}

int CMutex::unlock()
{
    // The counter is only ever touched by the holder, so it changes before the release.
    --m_lockCounter;
    return pthread_mutex_unlock(&m_mutex);
}
