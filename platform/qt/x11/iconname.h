#pragma once
// The text a taskbar shows for a window: its icon name. Qt 6 sets a window's
// caption on X but not its icon name, so the tester sets WM_ICON_NAME and
// _NET_WM_ICON_NAME itself. Elsewhere than on X it does nothing.

class QString;
class QWidget;

namespace skarvel {

// The window must have its native window (after winId() or show()).
void setIconName(QWidget &window, const QString &name);

} // namespace skarvel
