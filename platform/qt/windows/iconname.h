#pragma once
// The text a taskbar shows for a window. Windows' taskbar shows a window's
// caption and has no text of its own for it, so there is nothing to set:
// the calls that set the icon name on X do nothing here.

class QString;
class QWidget;

namespace skarvel {

inline void prepareIconName() {}

inline void setIconName(QWidget & /*window*/, const QString & /*name*/) {}

} // namespace skarvel
