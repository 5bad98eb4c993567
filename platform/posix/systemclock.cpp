#include "systemclock.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace skarvel {

void useFineTimerSlack()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

SystemClock::SystemClock()
{
    useFineTimerSlack();
}

void SystemClock::sleepMs(unsigned milliseconds)
{
    // A pause may run on another thread than the one that made the clock,
    // and the slack is per thread.
    thread_local const bool fine = (useFineTimerSlack(), true);
    (void)fine;
    // An absolute deadline on the monotonic clock: a signal that interrupts
    // the sleep does not lengthen it, and a change of the wall clock does not
    // touch it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

} // namespace skarvel
