#pragma once
// Where a top-level window goes on the screen, frame included.
//
// Before a window is first shown nobody knows how wide a window manager will
// frame it, if at all. placeFrame puts the window where `where` says for the
// window as it is (no frame), and once, when a window manager has framed it,
// again for the frame it got. With no window manager nothing more happens;
// the operator's own moves later are never undone.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace skarvel {

// The frame's top-left corner for a frame of the given size, on a screen
// whose free area is `area` (both in the same coordinates).
using FramePlace = std::function<QPoint(const QSize &frame, const QRect &area)>;

void placeFrame(QWidget &window, FramePlace where);

// The frame at `wanted`, moved just enough to lie whole inside area; a frame
// larger than area keeps its top-left corner inside it.
QPoint keptInside(const QPoint &wanted, const QSize &frame, const QRect &area);

// The frame centred in area.
QPoint centredIn(const QSize &frame, const QRect &area);

} // namespace skarvel
