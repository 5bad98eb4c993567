#pragma once
// The tester's window destroyed by another X client (a window manager's
// force-close, xdotool windowclose): the X server then sends DestroyNotify
// for it, which this filter catches among the application's native events.
// Elsewhere than on X it sees no such event and does nothing.

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <functional>

class QWidget;

namespace skarvel {

class DestroyedWindowFilter : public QAbstractNativeEventFilter {
public:
    // Installs itself in the application (which must exist) and calls
    // destroyed once the watched window's X window is gone.
    explicit DestroyedWindowFilter(std::function<void()> destroyed);
    ~DestroyedWindowFilter() override;
    DestroyedWindowFilter(const DestroyedWindowFilter &) = delete;
    DestroyedWindowFilter &operator=(const DestroyedWindowFilter &) = delete;

    // The window to watch; none until this is called.
    void watch(QWidget &window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::function<void()> destroyed_;
    QPointer<QWidget> window_;
};

} // namespace skarvel
