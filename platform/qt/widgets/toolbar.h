#pragma once
// The window's tool bar, its picture buttons and its separator, as a screen
// reader meets them: a tool bar, push buttons named by their hints, a
// separator.
//
// A tool button pressed through the assistive technology's "Press" action
// clicks a moment later, as Qt's push buttons do, so the call returns at once
// even when the click opens a modal dialog (Setup, the about box): a caller
// that waits for the dialog to close would time out.

#include <QFrame>
#include <QToolButton>
#include <QWidget>

namespace skarvel {

class ToolBar : public QWidget {
    Q_OBJECT
public:
    explicit ToolBar(QWidget *parent = nullptr);
};

class ToolBarButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolBarButton(QWidget *parent = nullptr);
};

class ToolBarSeparator : public QFrame {
    Q_OBJECT
public:
    explicit ToolBarSeparator(QWidget *parent = nullptr);
};

} // namespace skarvel
