// The console's ends through EndingSignals' event, and the session's end
// through the window's WM_QUERYENDSESSION and WM_ENDSESSION.

#include "outsideends.h"

#include "lastwords.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWinEventNotifier>

#include <utility>

#include <windows.h>

namespace skarvel {

namespace {

// Windows sends the session's end to every top-level window, and a process
// whose windows have answered WM_ENDSESSION may be ended before its message
// loop runs again: the last words run here, while it is handled. Qt answers
// WM_QUERYENDSESSION itself (yes: nothing of the tester asks to wait).
class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam)
            runLastWords();
        return false;
    }
};

SessionEndFilter &sessionEndFilter()
{
    static SessionEndFilter filter;
    return filter;
}

} // namespace

void OutsideEnds::watchSystem()
{
    if (!signals_)
        return;
    auto *notifier = new QWinEventNotifier(signals_.waitHandle(), this);
    connect(notifier, &QWinEventNotifier::activated, this, [this] {
        if (drainSignals())
            end();
    });
    notifier_ = notifier;
}

void OutsideEnds::unwatchSystem() noexcept
{
    QCoreApplication::instance()->removeNativeEventFilter(&sessionEndFilter());
}

bool OutsideEnds::drainSignals()
{
    bool any = false;
    while (signals_ && signals_.take() != 0)
        any = true;
    return any;
}

void OutsideEnds::onAbruptEnd(std::function<void()> lastWords)
{
    lastWordsHook() = std::move(lastWords);
    QCoreApplication::instance()->installNativeEventFilter(&sessionEndFilter());
}

} // namespace skarvel
