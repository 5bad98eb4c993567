#pragma once
// The ways the tester is ended from outside its window. Each ends every
// running message loop, a modal box's included, so that the program goes
// down the way the close box takes it: the window is destroyed, FormDestroy
// writes the settings file, the port is closed and given back.
//
// On Linux: SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C in the terminal that
// started it, logout), and its window destroyed by another X client (a
// window manager's force-close, xdotool windowclose; the X side,
// DestroyedWindowFilter, calls end()). The signals come blocked, through the
// descriptor that takeEndingSignals() made at the top of main(); the message
// loop reads it through a socket notifier. No signal handler runs.
//
// On Windows: Ctrl+C, Ctrl+Break and the close of the console that started
// the tester, whose handler waits on its own thread until the loop has
// ended (EndingSignals), and the end of the session (logoff, shutdown),
// which Windows announces to the window with WM_QUERYENDSESSION and
// WM_ENDSESSION: once WM_ENDSESSION has been answered the process may be
// ended at any moment, so the last words run while it is handled.
//
// One source file for each system: outsideends_posix.cpp, outsideends_win32.cpp.

#include "endsignals.h"

#include <QObject>

#include <functional>

namespace skarvel {

class OutsideEnds : public QObject {
    Q_OBJECT
public:
    // Reads the ending signals from endingSignals (takeEndingSignals());
    // needs the application object. The signals stay blocked after it is
    // gone: one that comes during the shutdown finds it under way already.
    explicit OutsideEnds(EndingSignals endingSignals, QObject *parent = nullptr);
    ~OutsideEnds() override;
    OutsideEnds(const OutsideEnds &) = delete;
    OutsideEnds &operator=(const OutsideEnds &) = delete;

    // Whether an end was asked for, a signal that came before any message
    // loop ran included: QCoreApplication::exec() forgets an exit() called
    // before it.
    bool requested();
    // Ends every message loop, as an ending signal does.
    void end();
    // Runs lastWords when the process is about to end with no destructor of
    // main() to run: on Linux when Qt ends it by itself because the X
    // connection broke (the client killed with XKillClient: xkill, xdotool
    // windowkill, some window managers' force-close; Qt then calls exit()
    // from inside the message loop); on Windows when the session ends.
    void onAbruptEnd(std::function<void()> lastWords);

private:
    bool drainSignals();
    void watchSystem();
    void unwatchSystem() noexcept;

    EndingSignals signals_;
    QObject *notifier_ = nullptr;
    bool requested_ = false;
};

} // namespace skarvel
