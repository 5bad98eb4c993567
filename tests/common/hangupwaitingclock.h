#pragma once
// The system clock, which after each pause can also wait until the simulated
// programmer has hung up. A hang-up "between two bytes" is then exactly that,
// however late the programmer's thread gets to run: the tester's next byte
// always finds the line gone. Header-only; a test that includes it links
// skarvel_sim (and through it the serial layer with the system clock).

#include "port.h"
#include "simulatedprogrammer.h"
#include "systemclock.h"

#include <chrono>

namespace skarvel::testing {

class HangupWaitingClock : public Clock {
public:
    void sleepMs(unsigned ms) override
    {
        real_.sleepMs(ms);
        if (sim_)
            sim_->waitForHangup(std::chrono::seconds(5));
    }
    // From the next pause on, each pause also waits for this programmer's
    // hang-up; nullptr ends the waiting. The programmer outlives the arming.
    void waitForHangupOf(const sim::SimulatedProgrammer *sim) { sim_ = sim; }

private:
    SystemClock real_;
    const sim::SimulatedProgrammer *sim_ = nullptr;
};

} // namespace skarvel::testing
