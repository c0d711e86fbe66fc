#pragma once
// The image library's worker threads, stopped and freed at shutdown.

class ZQWorkingThreadProvider {
public:
    // Stops and frees every worker thread; later operations start new ones on demand.
    static void DeleteAllThreads();
};
