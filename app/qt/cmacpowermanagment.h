#pragma once
// Keeps the computer awake while a camera program runs: the main window clears the sleep
// flag when a run starts and sets it again when the run ends. On Linux this holds a
// logind "sleep:idle" inhibitor over D-Bus for as long as the flag is clear; without
// logind nothing happens. There is no App Nap here.

#include <memory>

class CMacPowerManagmentPrivate;
class QDBusConnection;

class CMacPowerManagment
{
public:
    // Talks to logind on the system bus.
    CMacPowerManagment();
    // Talks to logind on the given bus.
    explicit CMacPowerManagment(const QDBusConnection& bus);
    ~CMacPowerManagment();
    CMacPowerManagment(const CMacPowerManagment&) = delete;
    CMacPowerManagment& operator=(const CMacPowerManagment&) = delete;

    // False while a run goes on (sleep held off), true after it. Never blocks: the
    // inhibitor is asked for asynchronously and released at once.
    void setEnableSleep(bool enable);
    bool sleepEnabled() const;

private:
    std::shared_ptr<CMacPowerManagmentPrivate> d;
};

// Full-screen hooks of the platform glue; they do nothing here.
void setEnableFullScreenMode(void* window);
void toggleFullScreen(void* window);
