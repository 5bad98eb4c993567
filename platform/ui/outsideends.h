#pragma once
// The ways the tester is ended from outside its window: SIGTERM, SIGINT and
// SIGHUP (kill, Ctrl+C in the terminal that started it, logout), and its
// window destroyed by another X client (a window manager's force-close,
// xdotool windowclose). Each ends every running message loop, a modal box's
// included, so that the program goes down the way the close box takes it:
// the window is destroyed, FormDestroy writes the settings file, the port is
// closed and given back.
//
// The signals come blocked, through the descriptor that takeEndingSignals()
// made at the top of main(); the message loop reads it through a socket
// notifier. No signal handler runs.
//
// And whether an X display can be reached at all, before Qt tries to and
// aborts when it cannot.

#include "uniquefd.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class QSocketNotifier;
class QWidget;

namespace skarvel {

class OutsideEnds : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Reads the ending signals from endingSignals (takeEndingSignals());
    // needs the application object. The signals stay blocked after it is
    // gone: one that comes during the shutdown finds it under way already.
    explicit OutsideEnds(UniqueFd endingSignals, QObject *parent = nullptr);
    ~OutsideEnds() override;
    OutsideEnds(const OutsideEnds &) = delete;
    OutsideEnds &operator=(const OutsideEnds &) = delete;

    // Ends the program when the window's X window is destroyed by someone
    // else.
    void watchWindow(QWidget &window);
    // Whether an end was asked for, a signal that came before any message
    // loop ran included: QCoreApplication::exec() forgets an exit() called
    // before it.
    bool requested();
    // Runs lastWords when Qt ends the process by itself because the X
    // connection broke (the client killed with XKillClient: xkill, xdotool
    // windowkill, some window managers' force-close): Qt then calls exit()
    // from inside the message loop, and no destructor of main() runs.
    void onDisplayLost(std::function<void()> lastWords);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    bool drainSignals();
    void end();

    UniqueFd signalFd_;
    QSocketNotifier *notifier_ = nullptr;
    QPointer<QWidget> window_;
    bool requested_ = false;
};

// Whether the X display named by DISPLAY takes a connection. Returns false
// and the name used when it does not.
bool xDisplayReachable(std::string &displayName);

} // namespace skarvel
