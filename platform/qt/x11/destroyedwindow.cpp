/*
 * Sits among the application's native event filters from construction to destruction and calls
 * back when the X server reports the watched window destroyed.
 */
#include "destroyedwindow.h"

#include <QCoreApplication>
#include <QWidget>

#include <utility>

#include <xcb/xcb.h>

namespace skarvel {

DestroyedWindowFilter::DestroyedWindowFilter(std::function<void()> destroyed)
    : destroyed_(std::move(destroyed))
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

DestroyedWindowFilter::~DestroyedWindowFilter()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

void DestroyedWindowFilter::watch(QWidget &window)
{
    window_ = &window;
}

bool DestroyedWindowFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!window_ || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client, so it is masked off: 0x91 and 0x11 both
    // count as DestroyNotify (17).
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
    // Unlike winId(), this never creates a native window; 0 means there is none.
    const WId id = window_->internalWinId();
    if (id != 0 && destroyed->window == id && destroyed_)
        destroyed_();
    return false;
}

} // namespace skarvel
