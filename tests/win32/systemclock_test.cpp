// The clock's pauses, to a bound loose enough for a busy machine: never
// shorter than asked, and nowhere near Windows' default tick of 15.6 ms. The
// pacing itself is the benchmark's to measure.

#include "systemclock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <windows.h>

using namespace skarvel;

namespace {

double nowMs()
{
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The pauses of sleepMs(ms), sorted.
std::vector<double> pauses(SystemClock &clock, unsigned ms, int count)
{
    std::vector<double> taken;
    for (int i = 0; i < count; ++i) {
        const double start = nowMs();
        clock.sleepMs(ms);
        taken.push_back(nowMs() - start);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

TEST(SystemClock, PausesHoldTheirMilliseconds)
{
    SystemClock clock;
    RecordProperty("highResolutionTimer", SystemClock::highResolution() ? "yes" : "no");
    for (const unsigned ms : {1u, 2u}) {
        const std::vector<double> taken = pauses(clock, ms, 21);
        // The timer and the counter run on clocks of their own: a tenth of
        // a millisecond of grace below.
        EXPECT_GE(taken.front(), ms - 0.1) << ms << " ms";
        // Back to back at the default tick every pause would last 15.6 ms.
        EXPECT_LT(taken[taken.size() / 2], 10.0) << ms << " ms, median";
    }
}

TEST(SystemClock, PausesOnAnotherThread)
{
    SystemClock clock;
    std::vector<double> taken;
    std::thread other([&] { taken = pauses(clock, 1, 11); });
    other.join();
    ASSERT_EQ(taken.size(), 11u);
    EXPECT_GE(taken.front(), 0.9);
    EXPECT_LT(taken[taken.size() / 2], 10.0);
}

} // namespace
