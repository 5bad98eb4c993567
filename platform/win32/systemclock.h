#pragma once
// Millisecond pauses that hold at 1 and 2 ms on Windows, whose Sleep() ticks
// at 15.6 ms unless the timer's resolution is raised.

#include "port.h"

namespace skarvel {

class SystemClock : public Clock {
public:
    // Makes sure that the pauses hold: on a Windows that has no
    // high-resolution timer, raises the process's timer resolution to 1 ms.
    SystemClock();
    void sleepMs(unsigned milliseconds) override;

    // Whether the pauses of the calling thread are made on a high-resolution
    // waitable timer (Windows 10 1803 and later); else with Sleep() at the
    // raised resolution.
    static bool highResolution();
};

} // namespace skarvel
