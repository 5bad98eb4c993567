// The console program of EndingSignals' test: started by the test in a
// console of its own, it watches that console's ends and sends itself
// Ctrl+C, as the console does when the operator presses it. Its exit status
// says how far it got (0: all went as the contract says).

#include "endsignals.h"

#include <windows.h>

using namespace skarvel;

int main()
{
    EndingSignals ends = takeEndingSignals();
    if (!ends)
        return 10; // a console program has a console, so it is watched
    if (!ends.waitHandle())
        return 11;
    if (ends.take() != NoConsoleEnd)
        return 12;
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return 20;
    // The handler, on Windows' thread, signals the event and waits.
    if (WaitForSingleObject(ends.waitHandle(), 10000) != WAIT_OBJECT_0)
        return 30;
    if (ends.take() != CtrlC)
        return 40;
    if (ends.take() != NoConsoleEnd)
        return 41;
    // The auto-reset event is quiet again once waited on.
    if (WaitForSingleObject(ends.waitHandle(), 0) != WAIT_TIMEOUT)
        return 42;
    // Down: the handler returns TRUE, so Windows' default handler, which
    // would end the process with STATUS_CONTROL_C_EXIT, never runs.
    ends.done();
    Sleep(200);
    return 0;
}
