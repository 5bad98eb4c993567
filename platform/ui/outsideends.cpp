#include "outsideends.h"

#include "uniquefd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace skarvel {

namespace {

constexpr std::array<int, 3> EndingSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler. Set while an OutsideEnds lives.
volatile sig_atomic_t pipeWriteEnd = -1;
UniqueFd pipeReadEnd;
UniqueFd pipeWriteEndOwner;
std::array<struct sigaction, EndingSignals.size()> formerHandlers{};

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

extern "C" void onEndingSignal(int signalNumber)
{
    // write() is safe in a handler; errno is the interrupted code's.
    const int saved = errno;
    const int fd = pipeWriteEnd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

// Reads what the handler wrote; true when anything was there.
bool drainPipe()
{
    bool any = false;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(pipeReadEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return any;
    }
}

} // namespace

OutsideEnds::OutsideEnds(QObject *parent) : QObject(parent)
{
    takeSignals();
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

OutsideEnds::~OutsideEnds()
{
    lastWordsHook() = {};
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    if (pipeWriteEnd < 0)
        return;
    for (std::size_t i = 0; i < EndingSignals.size(); ++i)
        sigaction(EndingSignals[i], &formerHandlers[i], nullptr);
    pipeWriteEnd = -1;
    delete notifier_;
    pipeWriteEndOwner.reset();
    pipeReadEnd.reset();
}

void OutsideEnds::takeSignals()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no hand-off: the signals keep their default, ending at once
    pipeReadEnd.reset(ends[0]);
    pipeWriteEndOwner.reset(ends[1]);
    pipeWriteEnd = ends[1];

    notifier_ = new QSocketNotifier(pipeReadEnd.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (drainPipe())
            end();
    });

    struct sigaction action{};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // Calls that a signal interrupts carry on where they can; the end comes
    // once the running handler has returned to the message loop.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < EndingSignals.size(); ++i)
        sigaction(EndingSignals[i], &action, &formerHandlers[i]);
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
    if (pipeWriteEnd >= 0 && drainPipe())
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
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
    const WId id = window_->internalWinId();
    if (id != 0 && destroyed->window == id)
        end();
    return false;
}

bool xDisplayReachable(std::string &displayName)
{
    const char *display = std::getenv("DISPLAY");
    displayName = display ? display : "";
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace skarvel
