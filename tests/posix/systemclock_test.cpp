#include "systemclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>

namespace skarvel {
namespace {

using Steady = std::chrono::steady_clock;

// A pause is never shorter than asked, also when it crosses a whole second of
// the clock and when a signal interrupts it.
TEST(SystemClock, SleepsAtLeastTheTimeAskedEvenWhenInterrupted)
{
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    SystemClock clock;
    const pthread_t sleeper = pthread_self();
    for (unsigned ms : {0u, 1u, 2u, 30u, 1001u}) {
        std::thread interrupter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
            pthread_kill(sleeper, SIGUSR1);
        });
        const auto start = Steady::now();
        clock.sleepMs(ms);
        const auto elapsed = Steady::now() - start;
        interrupter.join();
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms << " ms";
        EXPECT_LT(elapsed, std::chrono::milliseconds(ms + 2000)) << ms << " ms";
    }
    sigaction(SIGUSR1, &old, nullptr);
}

// A thread that pauses on a clock made elsewhere pauses with the fine slack
// too: the window's first connect runs on a thread of its own.
TEST(SystemClock, PausesWithAFineTimerSlackOnWhicheverThreadPauses)
{
    SystemClock clock;
    constexpr unsigned long DefaultSlackNs = 50000;
    long slack = -1;
    std::thread other([&] {
        prctl(PR_SET_TIMERSLACK, DefaultSlackNs, 0UL, 0UL, 0UL);
        clock.sleepMs(0);
        slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    });
    other.join();
    EXPECT_EQ(slack, 1);
}

} // namespace
} // namespace skarvel
