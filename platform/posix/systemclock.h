#pragma once
// Millisecond pauses on the monotonic clock.

#include "port.h"

namespace skarvel {

// Asks the kernel for the smallest timer slack on the calling thread (the
// slack is per thread), so that 1 and 2 ms pauses and replies due at a given
// moment are not stretched by the default 50 µs. A failure only costs
// precision.
void useFineTimerSlack();

class SystemClock : public Clock {
public:
    // Uses a fine timer slack on the thread that makes the clock (whose port
    // reads wait with it), and on each thread that pauses on the clock.
    SystemClock();
    void sleepMs(unsigned milliseconds) override;
};

} // namespace skarvel
