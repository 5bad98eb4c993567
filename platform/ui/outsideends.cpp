/*
 * Turns ending signals and the destruction of the watched X window into one request: leave the
 * running message loops with code 0. Signals come through a descriptor, which a socket notifier
 * reads inside a loop and requested() polls outside one; the window's end is picked out of the raw
 * XCB events. Both ways set a flag that stays set. The display check stands apart and opens a
 * short connection of its own.
 */
#include "outsideends.h"

#include "endsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace skarvel {

namespace {

// What to do when the process ends with the tester's window still alive.
std::function<void()> &lastWordsHook()
{
    static std::function<void()> hook;
    return hook;
}

void runLastWords()
{
    if (std::function<void()> lastWords = std::exchange(lastWordsHook(), {}))
        lastWords();
}

} // namespace

OutsideEnds::OutsideEnds(UniqueFd endingSignals, QObject *parent) : QObject(parent), signalFd_(std::move(endingSignals))
{
    if (signalFd_) {
        notifier_ = new QSocketNotifier(signalFd_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            if (drainSignals())
                end();
        });
    }
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

OutsideEnds::~OutsideEnds()
{
    lastWordsHook() = {};
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    // Deleted here and not left to the QObject parent: children go after the members, so the
    // notifier would outlive signalFd_, the descriptor it watches.
    delete notifier_;
}

bool OutsideEnds::drainSignals()
{
    bool any = false;
    // Read until nothing is pending: two signals in a row make one request, and the notifier does
    // not fire again for the second.
    while (signalFd_ && readEndingSignal(signalFd_.get()) != 0)
        any = true;
    return any;
}

void OutsideEnds::watchWindow(QWidget &window)
{
    window_ = &window;
}

void OutsideEnds::onDisplayLost(std::function<void()> lastWords)
{
    static const bool registered = std::atexit(runLastWords) == 0;
    if (registered)
        lastWordsHook() = std::move(lastWords);
}

bool OutsideEnds::requested()
{
    if (drainSignals())
        requested_ = true;
    return requested_;
}

void OutsideEnds::end()
{
    requested_ = true;
    // Every loop, a modal box's too; the window goes when main() returns.
    QCoreApplication::exit(0);
}

bool OutsideEnds::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!window_ || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent with SendEvent; masked off, such a notice counts too.
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
    // internalWinId() is 0 while there is no native window; winId() would create one.
    const WId id = window_->internalWinId();
    if (id != 0 && destroyed->window == id)
        end();
    return false;
}

bool xDisplayReachable(std::string &displayName)
{
    const char *display = std::getenv("DISPLAY");
    displayName = display ? display : "";
    // xcb_connect() returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace skarvel
