#pragma once
// CMutex: the program's one lock type, a recursive mutex that counts its holds so that
// destroying or overwriting a mutex that is still held gets reported.

#include <pthread.h>

class CMutex
{
public:
    CMutex();
    // A copy is a new, unlocked mutex: lock state never travels with the object.
    CMutex(const CMutex&);
    // Keeps this mutex as it is; only reports when it is held at the time.
    CMutex& operator=(const CMutex&);
    ~CMutex();

    void init();

    // Blocks until held, then counts the hold; returns the POSIX result.
    int lock();
    // Takes the mutex when it is free or already held by this thread.
    bool tryLock();
    // Drops one hold; returns the POSIX result.
    int unlock();

    // The number of nested holds right now. Only meaningful to the holding thread.
    int lockCount() const { return m_lockCounter; }

private:
    pthread_mutex_t m_mutex;
    int m_lockCounter = 0;
};
