#include "systemclock.h"

#include <windows.h>

namespace skarvel {

namespace {

// Not in every SDK's headers yet: the flag of Windows 10 1803 and later.
constexpr DWORD HighResolutionTimerFlag = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// A high-resolution waitable timer of the calling thread's own (a timer
// that two threads set at once would wake only one of them), made on its
// first pause and closed when the thread ends; nullptr where Windows refuses
// the flag (before Windows 10 1803: ERROR_INVALID_PARAMETER).
//
// It is preferred to raising the timer resolution because it sharpens only
// this wait: the system's timer goes on ticking as it did, for every other
// wait of ours and for the rest of the system, which keeps its power saving.
// timeBeginPeriod() raises the rate of the timer interrupt for as long as the
// process runs, and since Windows 11 it is no longer honoured for a process
// whose windows are all minimised or hidden.
class ThreadTimer {
public:
    ThreadTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimerFlag, TIMER_ALL_ACCESS))
    {
    }
    ~ThreadTimer()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer &) = delete;
    ThreadTimer &operator=(const ThreadTimer &) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE threadTimer()
{
    thread_local const ThreadTimer timer;
    return timer.get();
}

// The fallback: Sleep() at a timer resolution of 1 ms, raised once for the
// process. Windows lowers it again when the process ends; the pauses are
// needed as long as it runs, so there is no timeEndPeriod().
void raiseTimerResolution()
{
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)raised;
}

} // namespace

SystemClock::SystemClock()
{
    if (!highResolution())
        raiseTimerResolution();
}

bool SystemClock::highResolution()
{
    return threadTimer() != nullptr;
}

void SystemClock::sleepMs(unsigned milliseconds)
{
    if (HANDLE timer = threadTimer()) {
        // A relative due time, in units of 100 ns: negative.
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)
            && WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0)
            return;
    }
    // No timer on this thread, or one that could not be set: a pause all the
    // same, at the raised resolution.
    raiseTimerResolution();
    Sleep(milliseconds);
}

} // namespace skarvel
