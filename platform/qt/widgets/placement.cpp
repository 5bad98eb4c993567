#include "placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace skarvel {

namespace {

QRect freeArea(const QWidget &window)
{
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void place(QWidget &window, const FramePlace &where)
{
    const QRect area = freeArea(window);
    if (area.isEmpty())
        return;
    // move() places a top-level window by its frame's top-left corner.
    window.move(where(window.frameGeometry().size(), area));
}

// Waits for the window manager's frame: the first move or resize of the shown
// window after which the frame is wider than the window places it again.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget &window, FramePlace where)
        : QObject(&window), window_(window), where_(std::move(where))
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &window_ && window_.isVisible()
            && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            && window_.frameGeometry() != window_.geometry()) {
            window_.removeEventFilter(this);
            place(window_, where_);
            deleteLater();
        }
        return false;
    }

private:
    QWidget &window_;
    FramePlace where_;
};

} // namespace

QPoint keptInside(const QPoint &wanted, const QSize &frame, const QRect &area)
{
    const int x = std::max(area.left(), std::min(wanted.x(), area.x() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(wanted.y(), area.y() + area.height() - frame.height()));
    return {x, y};
}

QPoint centredIn(const QSize &frame, const QRect &area)
{
    return {area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2};
}

void placeFrame(QWidget &window, FramePlace where)
{
    place(window, where);
    new FrameWatch(window, std::move(where));
}

} // namespace skarvel
