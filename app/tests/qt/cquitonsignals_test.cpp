// SIGTERM, SIGHUP and SIGINT reach the program as its Quit, on the window's thread, once
// per signal; a signal that comes while that Quit still asks its question does not start a
// second one inside it; the handlers from before are put back afterwards.
#include "qt/cquitonsignals.h"

#include "support/apptest.h"

#include <QCoreApplication>
#include <QTest>

#include <csignal>
#include <thread>

TEST(QuitOnSignals, EachSignalEndsTheProgramAsQuitDoes)
{
    APP_TEST_NEEDS_DISPLAY();
    struct Case
    {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(c.signal, nullptr, &before), 0);
        {
            int quits = 0;
            int nested = 0;
            bool onThisThread = true;
            const std::thread::id mine = std::this_thread::get_id();
            CQuitOnSignals quit([&] {
                ++quits;
                onThisThread = onThisThread && std::this_thread::get_id() == mine;
                if (quits > 1)
                    return;
                // The user is still being asked when the next signal comes.
                ::raise(c.signal);
                QCoreApplication::processEvents();
                nested = quits;
            });
            // From another thread, as a signal may land on any.
            std::thread([&] { ::kill(::getpid(), c.signal); }).join();
            ASSERT_TRUE(QTest::qWaitFor([&] { return quits >= 1; }, 30000));
            EXPECT_EQ(nested, 1) << "the Quit ran again inside itself";
            EXPECT_TRUE(onThisThread);
            // A later signal is a Quit again (the user may have stayed the first time).
            ::raise(c.signal);
            EXPECT_TRUE(QTest::qWaitFor([&] { return quits >= 2; }, 30000));
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(c.signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}
