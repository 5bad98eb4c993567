#pragma once
// Millisecond pauses on the monotonic clock.

#include "port.h"

namespace skarvel {

class SystemClock : public Clock {
public:
    // Asks the kernel for a small timer slack, so that 1 and 2 ms pauses
    // are not stretched by the default 50 µs of slack.
    SystemClock();
    void sleepMs(unsigned milliseconds) override;
};

} // namespace skarvel
