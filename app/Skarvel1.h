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
// box about the port comes up before the window does. The destructor runs
// FormDestroy (write the settings file) exactly once, on both ways out.
// Every handler runs through runGuarded: an error ends the handler, goes to
// the top-level error report, and the program goes on. A serial error that
// leaves the port closed or its line gone gives connect back.

#include "devicelink.h"
#include "imagelist.h"
#include "serialport.h"
#include "settingsfile.h"
#include "systemclock.h"

#include <QObject>
#include <QWidget>

#include <array>
#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;
class QSizeGrip;
class QToolButton;

namespace skarvel {

// The face the window was laid out in. Linux has none of that name.
inline constexpr const char *LayoutFontFamily = "MS Sans Serif";
// Maps LayoutFontFamily to a sans-serif face of the system. A change to the
// whole process's fonts: made once at start, after the application object
// and before the first window.
void substituteLayoutFont();

class TTelvora : public QWidget {
    Q_OBJECT
public:
    // The client area; with its frame the window measured 470 × 190 where it
    // was designed.
    static constexpr int ClientWidth = 462;
    static constexpr int ClientHeight = 163;
    // Where the frame's top-left corner goes (the client area's, with no
    // window manager), unless the screen is too small for the window there.
    static constexpr int ScreenLeft = 259;
    static constexpr int ScreenTop = 105;

    explicit TTelvora(QWidget *parent = nullptr);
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

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Runs a handler through runGuarded; after a serial error that leaves
    // the port closed or its line gone, connect is enabled again.
    void handle(void (TTelvora::*handler)());
    void buildToolBar();
    void buildCommandButtons();
    void buildStatusBar();
    void placeBars();
    void fitStatusFont();
    void setStatusText(const QString &text);
    void sendCommand(int buttonIndex);

    SerialPort ComPort1;
    SystemClock clock_;
    DeviceLink link_{ComPort1, clock_};
    std::uint8_t SettingsByte = 0;
    // What FormCreate found of the settings file; nothing is known before.
    SettingsFileFound settingsFound_ = SettingsFileFound::Untouchable;

    ImageList *ImageList1 = nullptr;
    QWidget *ToolBar1 = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QToolButton *ToolButton6 = nullptr;
    QFrame *ToolButton4 = nullptr;
    QToolButton *ToolButton7 = nullptr;
    QToolButton *ToolButton5 = nullptr;
    std::array<QPushButton *, 8> buttons_{};
    QWidget *StatusBar1 = nullptr;
    std::array<QLabel *, 2> panels_{};
    QSizeGrip *sizeGrip_ = nullptr;
};

} // namespace skarvel
