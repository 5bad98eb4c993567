#pragma once
// The tester's one window: tool bar, eight command buttons, status bar.
//
// Every control sits at a fixed pixel position (the window was designed at
// 96 dpi and the operators know it by sight), so nothing here uses a Qt
// layout: a layout would move the controls by its margins and spacing. The
// tool bar and the status bar follow the window's width, and the status bar
// its bottom edge, when the operator resizes it.
//
// Lifecycle: the constructor builds the controls and runs FormCreate (read
// the settings file, connect) before anybody shows the window, so an error
// box about the port comes up before the window does. FormCreate's reading
// and its handshake touch no control and spend their time waiting (on the
// disk, on the programmer's 2 ms after each byte and its reply): the
// constructor runs them on a thread of their own while it builds the
// controls, and shows what they found where FormCreate ends. The destructor
// runs FormDestroy (write the settings file) exactly once, on both ways out.
// Every handler runs through runGuarded: an error ends the handler, goes to
// the top-level error report, and the program goes on. A serial error that
// leaves the port closed or its line gone gives connect back.
//
// Keyboard: Tab walks Button1 … Button8, then connect, Setup, about and
// "Ende"; focus starts on the first command button, or on connect while the
// commands are disabled. Space, Return and Enter press the focused button;
// F5 connects, Ctrl+, opens Setup, the desktop's help key (F1) the about box
// and its quit key (Ctrl+Q; on Windows, which has none, Alt+F4) is "Ende".
// The focus ring shows from the first key press on.
//
// The window is given the clock its commands pause on: the program's entry
// passes the system clock, a test one of its own. The clock outlives the
// window.

#include "devicelink.h"
#include "imagelist.h"
#include "serialport.h"
#include "settingsfile.h"
#include "wirelog.h"

#include <QKeySequence>
#include <QObject>
#include <QWidget>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QPushButton;
class QSizeGrip;

namespace skarvel {

// The face the window was laid out in. Linux has none of that name.
inline constexpr const char *LayoutFontFamily = "MS Sans Serif";
// Maps LayoutFontFamily to a sans-serif face of the system. A change to the
// whole process's fonts: made once at start, after the application object
// and before the first window.
void substituteLayoutFont();

class StatusBar;
class StatusPanel;
class ToolBar;
class ToolBarButton;
class ToolBarSeparator;

class TTelvora : public QWidget {
    Q_OBJECT
public:
    // The client area; with its frame the window measured 470 × 190 where it
    // was designed.
    static constexpr int ClientWidth = 462;
    static constexpr int ClientHeight = 163;
    // The whole window, frame included, where the system frames it itself.
    static constexpr int OuterWidth = 470;
    static constexpr int OuterHeight = 190;
    // Where the frame's top-left corner goes (the client area's, with no
    // window manager), unless the screen is too small for the window there.
    static constexpr int ScreenLeft = 259;
    static constexpr int ScreenTop = 105;

    explicit TTelvora(Clock &clock, QWidget *parent = nullptr);
    ~TTelvora() override;

    // The shutdown for a process that Qt ends by itself once its display is
    // gone (the X connection cut), when no destructor runs any more:
    // FormDestroy's write and the port's close, with nothing shown; an
    // error goes to the terminal. The window is not destroyed.
    void shutDownWithoutDisplay() noexcept;

    const SerialPort &comPort() const { return ComPort1; }
    std::uint8_t settingsByte() const { return SettingsByte; }

public slots:
    void FormCreate();
    void FormDestroy();
    void ToolButton3Click(); // connect
    void ToolButton6Click(); // the serial port's setup dialog
    void ToolButton7Click(); // about
    void ToolButton5Click(); // "Ende"
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();

    // The keys of the tool buttons, as the accessible descriptions and the
    // manual name them.
    static QKeySequence connectKey();
    static QKeySequence setupKey();
    static QKeySequence aboutKey();
    static QKeySequence endKey();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // What FormCreate's first half found: the status texts the handshake
    // wanted shown, in order, and how the connect ended or what it threw.
    struct Opening {
        std::vector<std::string> statusTexts;
        std::optional<ConnectResult> connected;
        std::exception_ptr error;
    };
    // FormCreate's first half, which touches no control and may run on
    // another thread: the settings byte, then the connect.
    Opening openDevice();
    // Its second half, on the window's thread: the status texts, then the
    // controls for the connect's outcome; rethrows what the first half threw.
    void showOpening(const Opening &opening);
    // Connect's controls: after an identify, the commands on and connect off.
    void showConnectResult(const ConnectResult &result);
    // Runs a handler through runGuarded; after a serial error that leaves
    // the port closed or its line gone, connect is enabled again.
    void handle(void (TTelvora::*handler)());
    void buildToolBar();
    void buildCommandButtons();
    void buildStatusBar();
    void placeBars();
    void fitStatusFont();
    void setStatusText(const QString &text);
    void focusFirstControl();
    // Moves the focus without hiding a focus ring the keyboard has shown.
    void moveFocus(QWidget *to);
    void sendCommand(int buttonIndex);

    // The trace outlives the port, which records its close when it goes.
    QtWireLog wireLog_;
    WireTrace wireTrace_{&wireLog_};
    SerialPort ComPort1;
    DeviceLink link_;
    std::uint8_t SettingsByte = 0;
    // What FormCreate found of the settings file; nothing is known before.
    SettingsFileFound settingsFound_ = SettingsFileFound::Untouchable;

    ImageList *ImageList1 = nullptr;
    ToolBar *ToolBar1 = nullptr;
    ToolBarButton *ToolButton3 = nullptr;
    ToolBarButton *ToolButton6 = nullptr;
    ToolBarSeparator *ToolButton4 = nullptr;
    ToolBarButton *ToolButton7 = nullptr;
    ToolBarButton *ToolButton5 = nullptr;
    std::array<QPushButton *, 8> buttons_{};
    StatusBar *StatusBar1 = nullptr;
    std::array<StatusPanel *, 2> panels_{};
    QSizeGrip *sizeGrip_ = nullptr;
};

} // namespace skarvel
