#pragma once
// Ends the program on SIGTERM, SIGHUP and SIGINT the way the Quit command does. The signal
// handler only writes a byte to a pipe; the pipe's notifier runs the quit on the window's
// thread, where the kept-pictures question can be asked and the settings saved.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class CQuitOnSignals : public QObject
{
    Q_OBJECT

public:
    // `quit` is run on this object's thread for each signal that arrives while no earlier
    // quit is still running. One object at a time; it puts the previous handlers back.
    explicit CQuitOnSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~CQuitOnSignals() override;

private:
    void readPipe();

    std::function<void()> m_quit;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_quitting = false;
};
