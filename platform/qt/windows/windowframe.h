#pragma once
// The window's outer size on Windows' own frame. Windows draws a window's
// frame itself and knows its width as soon as the native window exists, so
// the client area is what is left of the outer size inside it: with Windows
// 10's caption and borders, or any other theme's, the window measures what
// it was designed to measure.

#include <QMargins>
#include <QSize>
#include <QWidget>
#include <QWindow>

namespace skarvel {

// Makes the window's native window, if it has none yet, and sizes the
// client area so that the frame around it is `outer`.
inline void fitOuterSize(QWidget &window, const QSize &outer)
{
    window.winId();
    const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    window.resize(outer.width() - frame.left() - frame.right(), outer.height() - frame.top() - frame.bottom());
}

} // namespace skarvel
