#pragma once
// The window's status bar and its panels, as a screen reader meets them.
//
// The bar has the status-bar role. A panel's text is readable through the
// text interface. A panel that carries news (the device status) is a
// notification inside the status bar: each text written to it is announced
// once, the way screen readers present notifications, without the operator
// moving the focus there. A text written while the window is still hidden
// (the status of the connect at start) is announced when the panel is first
// shown, as the window comes up.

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
