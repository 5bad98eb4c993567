#pragma once
// The window's outer size on X. A window manager frames a window only once
// it is shown, each with a frame of its own width, or not at all: the client
// area keeps the size it was designed with, whatever frame it gets, and
// nothing is fitted here.

class QSize;
class QWidget;

namespace skarvel {

inline void fitOuterSize(QWidget & /*window*/, const QSize & /*outer*/) {}

} // namespace skarvel
