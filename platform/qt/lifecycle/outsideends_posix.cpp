// The ending signals through their descriptor, and the last words at exit().

#include "outsideends.h"

#include "lastwords.h"

#include <QSocketNotifier>

#include <cstdlib>
#include <utility>

namespace skarvel {

void OutsideEnds::watchSystem()
{
    if (!signals_)
        return;
    auto *notifier = new QSocketNotifier(signals_.get(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (drainSignals())
            end();
    });
    notifier_ = notifier;
}

void OutsideEnds::unwatchSystem() noexcept {}

bool OutsideEnds::drainSignals()
{
    bool any = false;
    while (signals_ && readEndingSignal(signals_.get()) != 0)
        any = true;
    return any;
}

void OutsideEnds::onAbruptEnd(std::function<void()> lastWords)
{
    // Qt ends a process whose X connection broke with exit().
    static const bool registered = std::atexit(runLastWords) == 0;
    if (registered)
        lastWordsHook() = std::move(lastWords);
}

} // namespace skarvel
