#pragma once
// The ways the tester is ended from outside its window: SIGTERM, SIGINT and
// SIGHUP (kill, Ctrl+C in the terminal that started it, logout), and its
// window destroyed by another X client (a window manager's force-close,
// xdotool windowclose; the X side, DestroyedWindowFilter, calls end()). Each
// ends every running message loop, a modal box's included, so that the
// program goes down the way the close box takes it: the window is destroyed,
// FormDestroy writes the settings file, the port is closed and given back.
//
// The signals come blocked, through the descriptor that takeEndingSignals()
// made at the top of main(); the message loop reads it through a socket
// notifier. No signal handler runs.

#include "uniquefd.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace skarvel {

class OutsideEnds : public QObject {
    Q_OBJECT
public:
    // Reads the ending signals from endingSignals (takeEndingSignals());
    // needs the application object. The signals stay blocked after it is
    // gone: one that comes during the shutdown finds it under way already.
    explicit OutsideEnds(UniqueFd endingSignals, QObject *parent = nullptr);
    ~OutsideEnds() override;
    OutsideEnds(const OutsideEnds &) = delete;
    OutsideEnds &operator=(const OutsideEnds &) = delete;

    // Whether an end was asked for, a signal that came before any message
    // loop ran included: QCoreApplication::exec() forgets an exit() called
    // before it.
    bool requested();
    // Ends every message loop, as an ending signal does.
    void end();
    // Runs lastWords when Qt ends the process by itself because the X
    // connection broke (the client killed with XKillClient: xkill, xdotool
    // windowkill, some window managers' force-close): Qt then calls exit()
    // from inside the message loop, and no destructor of main() runs.
    void onDisplayLost(std::function<void()> lastWords);

private:
    bool drainSignals();

    UniqueFd signalFd_;
    QSocketNotifier *notifier_ = nullptr;
    bool requested_ = false;
};

} // namespace skarvel
