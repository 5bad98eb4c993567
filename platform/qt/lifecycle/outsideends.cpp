#include "outsideends.h"

#include "lastwords.h"

#include <QCoreApplication>

#include <utility>

namespace skarvel {

OutsideEnds::OutsideEnds(EndingSignals endingSignals, QObject *parent)
    : QObject(parent), signals_(std::move(endingSignals))
{
    watchSystem();
}

OutsideEnds::~OutsideEnds()
{
    lastWordsHook() = {};
    unwatchSystem();
    delete notifier_;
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
