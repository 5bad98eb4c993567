/*
 * Turns ending signals read from a descriptor into one lasting request to quit. While a message
 * loop runs, the notifier drains the descriptor and calls end(), which leaves the loops. Outside a
 * loop, requested() drains the same descriptor itself.
 */
#include "outsideends.h"

#include "endsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <utility>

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
    if (const std::function<void()> lastWords = std::exchange(lastWordsHook(), {}))
        lastWords();
}

} // namespace

OutsideEnds::OutsideEnds(UniqueFd endingSignals, QObject *parent)
    : QObject(parent), signalFd_(std::move(endingSignals))
{
    if (signalFd_) {
        notifier_ = new QSocketNotifier(signalFd_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            if (drainSignals())
                end();
        });
    }
}

OutsideEnds::~OutsideEnds()
{
    lastWordsHook() = {};
    // Must go before signalFd_, which closes its descriptor after this body; QObject would delete
    // the child only later still.
    delete notifier_;
}

bool OutsideEnds::drainSignals()
{
    bool any = false;
    // Reads until 0, so several pending signals make one request.
    while (signalFd_ && readEndingSignal(signalFd_.get()) != 0)
        any = true;
    return any;
}

void OutsideEnds::onDisplayLost(std::function<void()> lastWords)
{
    static const bool registered = std::atexit(runLastWords) == 0;
    if (registered)
        lastWordsHook() = std::move(lastWords);
}

bool OutsideEnds::requested()
{
    // Draining consumes the signals, so requested_ keeps the answer for later calls.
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

} // namespace skarvel
