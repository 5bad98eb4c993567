#pragma once
// The window's status bar and its panels, as a screen reader meets them.
//
// The bar has the status-bar role. A panel's text is readable through the
// text interface, and a screen reader's "read the status bar" reads it. Each
// text written to the panel that carries news (the device status) is
// announced once, without the operator moving the focus there: on Qt 6.8 and
// later as Qt's announcement, a polite one; before that the panel is a
// notification that shows itself anew. A screen reader presents what comes
// from the window it is in, so a text written while the window is hidden or
// not active (the status of the connect at start) is announced when the
// window is activated; and one written in the middle of a handler that also
// moves the focus is announced after the handler, behind the new focus.

#include <QLabel>
#include <QWidget>

namespace skarvel {

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget *parent = nullptr);
};

class StatusPanel : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Quiet, Announcing };
    explicit StatusPanel(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return kind_; }
    // Shows the text and, on an announcing panel that can be seen, announces
    // it; a hidden one announces it when it is shown.
    void setStatusText(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    void announceLater();
    void announce();

    Kind kind_;
    // A text is waiting for its announcement.
    bool news_ = false;
    bool announcementQueued_ = false;
};

} // namespace skarvel
