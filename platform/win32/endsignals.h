#pragma once
// The ends of the process that come from a console: Ctrl+C, Ctrl+Break and
// the close of the console (and a logoff or shutdown, where Windows tells a
// console program so). Each ends the tester the way its close box does.
//
// Contract:
// - takeEndingSignals() is called once, at the top of main(). When a console
//   started the program (the window program attaches to its parent's
//   console; a console program has one anyway) it installs a console control
//   handler and returns an EndingSignals that is true; otherwise one that is
//   false, which watches nothing.
// - Windows runs the handler on a thread of its own. The handler only
//   records which end came and signals waitHandle(), an auto-reset event;
//   then it waits until done() (or the EndingSignals' destructor) says that
//   the program has come down, its settings written. For the console's
//   close, a logoff or a shutdown Windows ends the process as soon as the
//   handler returns (or after its own time limit); for Ctrl+C and Ctrl+Break
//   the handler returns TRUE, so that the process ends through main().
// - The program's own loop waits on waitHandle() (Qt's QWinEventNotifier
//   takes it as it is) and then calls take() until it returns 0: each
//   nonzero value is one end that came (ConsoleEnd).
// - No Windows type in this header: the handle is an opaque pointer.

namespace skarvel {

// What take() hands back.
enum ConsoleEnd : int {
    NoConsoleEnd = 0,
    CtrlC = 1,
    CtrlBreak = 2,
    ConsoleClosed = 3,
    LogOff = 4,
    ShutDown = 5,
};

class EndingSignals {
public:
    // Watches nothing.
    EndingSignals() = default;
    // Lets a handler that waits return (done()).
    ~EndingSignals();
    EndingSignals(EndingSignals &&other) noexcept;
    EndingSignals &operator=(EndingSignals &&other) noexcept;
    EndingSignals(const EndingSignals &) = delete;
    EndingSignals &operator=(const EndingSignals &) = delete;

    // Whether the console's ends are watched.
    explicit operator bool() const { return watching_; }
    // The auto-reset event (a HANDLE) that is signalled when an end is asked
    // for; nullptr when nothing is watched.
    void *waitHandle() const;
    // The end that came since the last call, ConsoleEnd; 0 when none.
    int take();
    // The program is down and its settings written: a handler that waits
    // may return, and so may every one that comes after.
    void done();

private:
    friend EndingSignals takeEndingSignals();
    explicit EndingSignals(bool watching) : watching_(watching) {}

    bool watching_ = false;
};

// Installs the console control handler when a console started the program;
// see the contract above.
EndingSignals takeEndingSignals();

} // namespace skarvel
