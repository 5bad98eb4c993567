#pragma once
// The text a taskbar shows for a window: its icon name. Qt 6 sets a window's
// caption on X but not its icon name, so the tester sets WM_ICON_NAME and
// _NET_WM_ICON_NAME itself. Elsewhere than on X it does nothing.

class QString;
class QWidget;

namespace skarvel {

// Asks the X server for the two atoms that setIconName() needs and returns
// at once; their answer waits in the connection until setIconName() takes
// it, so the window's creation does not wait for the server twice. Call it
// once the application object is there, early in the window's making.
void prepareIconName();

// The window must have its native window (after winId() or show()).
void setIconName(QWidget &window, const QString &name);

} // namespace skarvel
