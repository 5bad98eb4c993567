#include "endsignals.h"

#include <atomic>
#include <utility>

#include <windows.h>

namespace skarvel {

namespace {

// What the handler and the program share. Made once and never freed: the
// handler's thread may still run while the process goes down, after every
// destructor of ours.
struct Shared {
    HANDLE asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);   // auto-reset: an end was asked for
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual-reset: the program is down
    std::atomic<int> pending{NoConsoleEnd};
};

Shared &shared()
{
    static Shared *const state =
        new Shared; // NOLINT(cppcoreguidelines-owning-memory): lives until the process ends
    return *state;
}

ConsoleEnd endFor(DWORD controlType)
{
    switch (controlType) {
    case CTRL_C_EVENT: return CtrlC;
    case CTRL_BREAK_EVENT: return CtrlBreak;
    case CTRL_CLOSE_EVENT: return ConsoleClosed;
    case CTRL_LOGOFF_EVENT: return LogOff;
    case CTRL_SHUTDOWN_EVENT: return ShutDown;
    default: return NoConsoleEnd;
    }
}

// On a thread of the system's: nothing here but the signal and the wait.
BOOL WINAPI onConsoleControl(DWORD controlType)
{
    const ConsoleEnd end = endFor(controlType);
    if (end == NoConsoleEnd)
        return FALSE;
    Shared &s = shared();
    s.pending.store(end);
    SetEvent(s.asked);
    // Returning lets Windows end the process at once for a close, a logoff
    // or a shutdown: first the program writes its settings and comes down.
    WaitForSingleObject(s.released, INFINITE);
    return TRUE;
}

} // namespace

EndingSignals takeEndingSignals()
{
    // A window program has no console of its own: it takes its parent's, if
    // a console started it. A console program has one already, and is told
    // so (ERROR_ACCESS_DENIED). Attaching resets the process's control
    // handlers, so the handler comes after it.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return EndingSignals();
    const Shared &s = shared();
    if (!s.asked || !s.released || !SetConsoleCtrlHandler(onConsoleControl, TRUE))
        return EndingSignals();
    return EndingSignals(true);
}

EndingSignals::~EndingSignals()
{
    done();
}

EndingSignals::EndingSignals(EndingSignals &&other) noexcept
    : watching_(std::exchange(other.watching_, false))
{
}

EndingSignals &EndingSignals::operator=(EndingSignals &&other) noexcept
{
    if (this != &other) {
        done();
        watching_ = std::exchange(other.watching_, false);
    }
    return *this;
}

void *EndingSignals::waitHandle() const
{
    return watching_ ? shared().asked : nullptr;
}

int EndingSignals::take()
{
    return watching_ ? shared().pending.exchange(NoConsoleEnd) : NoConsoleEnd;
}

void EndingSignals::done()
{
    if (watching_)
        SetEvent(shared().released);
}

} // namespace skarvel
