#pragma once
// The signals that end our programs from outside: SIGTERM (kill), SIGINT
// (Ctrl+C in the terminal) and SIGHUP (logout).
//
// They are never handled asynchronously. takeEndingSignals() blocks them and
// hands back a signalfd from which the program's own loop reads them, like
// any other input: no handler runs, so nothing has to be async-signal-safe.
// It must be called in main() before any thread starts (Qt starts its own,
// the simulator its programmer's thread): a thread inherits its creator's
// signal mask, and a signal that some thread has unblocked would be taken
// there with its default action, ending the process on the spot. A signal
// that arrives before the loop runs waits in the descriptor.
// POSIX only, no Qt.

#include "uniquefd.h"

namespace skarvel {

// What the Qt side (OutsideEnds) reads the ending signals from.
using EndingSignals = UniqueFd;

// Blocks the three signals in the calling thread and returns a non-blocking,
// close-on-exec descriptor that reads them; an invalid one (errno set) when
// the descriptor cannot be made, the signals then being left as they were.
UniqueFd takeEndingSignals();

// The number of an ending signal that waits in fd, taking it; 0 when none
// waits.
int readEndingSignal(int fd);

} // namespace skarvel
