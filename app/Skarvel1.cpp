#include "Skarvel1.h"

#include "accessiblefactory.h"
#include "comports.h"
#include "iconname.h"
#include "imagelist.h"
#include "messages.h"
#include "placement.h"
#include "serialerror.h"
#include "settingsfile.h"
#include "setupdialog.h"
#include "statusbar.h"
#include "toolbar.h"
#include "windowframe.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QSizeGrip>

#include <cstdio>
#include <exception>
#include <future>

namespace skarvel {

namespace {

constexpr int ToolBarHeight = 33;
constexpr int ToolButtonWidth = 25;
constexpr int ToolButtonHeight = 23;
// The buttons sit below the tool bar's top edge line.
constexpr int ToolButtonTop = 2;
constexpr int SeparatorWidth = 359;
constexpr int StatusBarHeight = 19;
constexpr int FirstPanelWidth = 150;
// The status text's font is never made smaller than this to fit.
constexpr int SmallestStatusPixelSize = 8;

struct ButtonPlace {
    const char *name;
    int left, top, width, height;
};

// Button1 … Button8; their captions come from the link's command table.
constexpr std::array<ButtonPlace, 8> ButtonPlaces{{
    {"Button1", 24, 48, 81, 33},
    {"Button2", 24, 96, 81, 33},
    {"Button3", 136, 48, 81, 33},
    {"Button4", 136, 96, 81, 33},
    {"Button5", 248, 48, 81, 33},
    {"Button6", 248, 96, 81, 33},
    {"Button7", 360, 48, 73, 33},
    {"Button8", 360, 96, 73, 33},
}};

// The longest text the handshake can write into the second panel.
QString longestStatusText()
{
    return QString::fromStdString(identifiedText(0xFF, 0xFF));
}

// The system's font, at its own size where the longest status text fits the
// free width beside the size grip, and otherwise at the largest smaller size
// where it does: Linux's faces (DejaVu, Noto) are wider than the font the
// status bar was drawn for.
QFont fittedFont(QFont font, int freeWidth, int freeHeight)
{
    const QString longest = longestStatusText();
    int size = QFontInfo(font).pixelSize();
    for (; size > SmallestStatusPixelSize; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        if (metrics.horizontalAdvance(longest) <= freeWidth
            && metrics.tightBoundingRect(longest).height() <= freeHeight)
            break;
    }
    font.setPixelSize(size);
    return font;
}

// The window is a frame to a screen reader, not a filler.
QAccessibleInterface *windowAccessibility(const QString &className, QObject *object)
{
    if (className == QLatin1String(TTelvora::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void substituteLayoutFont()
{
    QFont::insertSubstitutions(LayoutFontFamily, {"Microsoft Sans Serif", "DejaVu Sans", "Liberation Sans",
                                                  "Noto Sans", "Sans Serif"});
}

// ---- the window ----------------------------------------------------------

TTelvora::TTelvora(Clock &clock, QWidget *parent) : QWidget(parent), link_(ComPort1, clock)
{
    installAccessibleFactoryOnce<windowAccessibility>();
    // The X server answers while the controls are built.
    prepareIconName();
    setObjectName("Telvora");
    ComPort1.setTrace(&wireTrace_);
    link_.setTrace(&wireTrace_);
    // FormCreate's first half waits while the controls are built. Should no
    // thread be free, it runs here, at get(). Either way it is done before
    // anything below touches the port or the settings.
    std::future<Opening> opening =
        std::async(std::launch::async | std::launch::deferred, [this] { return openDevice(); });
    setWindowTitle("Skarvel2 Tester V1");

    // The window was laid out in "MS Sans Serif" at 8 point, 11 pixels high
    // at 96 dpi (substituteLayoutFont() maps it to a face Linux has); the same
    // pixel size keeps the captions inside their fixed buttons at any dpi.
    QFont font(LayoutFontFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    ImageList1 = new ImageList(this);
    buildToolBar();
    buildCommandButtons();
    buildStatusBar();

    resize(ClientWidth, ClientHeight);
    // Where the system draws the frame itself (Windows), the frame measures
    // 470 x 190 and the client area what is left inside it.
    fitOuterSize(*this, QSize(OuterWidth, OuterHeight));
    placeBars();
    fitStatusFont();
    // The frame's top-left corner at (259, 105), or as near as the screen
    // allows the whole window to be seen.
    placeFrame(*this, [](const QSize &frame, const QRect &area) {
        return keptInside(QPoint(ScreenLeft, ScreenTop), frame, area);
    });

    runGuarded([this, &opening] { showOpening(opening.get()); });
    focusFirstControl();
}

TTelvora::~TTelvora()
{
    runGuarded([this] { FormDestroy(); });
    // ComPort1 closes the port when it goes, after this body.
}

void TTelvora::shutDownWithoutDisplay() noexcept
{
    try {
        FormDestroy();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "skarvel: %s\n", error.what());
    } catch (...) { // NOLINT(bugprone-empty-catch): no text to print, and the end goes on
    }
    try {
        ComPort1.close();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "skarvel: %s\n", error.what());
    } catch (...) { // NOLINT(bugprone-empty-catch): no text to print, and the end goes on
    }
}

QKeySequence TTelvora::connectKey()
{
    return QKeySequence(Qt::Key_F5);
}
QKeySequence TTelvora::setupKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}
QKeySequence TTelvora::aboutKey()
{
    return QKeySequence(QKeySequence::HelpContents);
}
QKeySequence TTelvora::endKey()
{
    // Windows has no standard quit key; Alt+F4, which closes the active
    // window there, is the key its users know for it.
    const QKeySequence quit(QKeySequence::Quit);
    return quit.isEmpty() ? QKeySequence(Qt::ALT | Qt::Key_F4) : quit;
}

void TTelvora::buildToolBar()
{
    ToolBar1 = new ToolBar(this);
    ToolBar1->setObjectName("ToolBar1");

    // A tool button's hint is its tooltip and its accessible name; the
    // about button shows no tooltip but still has a name. The description
    // names the key.
    auto toolButton = [this](const char *name, int left, int picture, const char *hint,
                             const char *accessibleName, const QKeySequence &key) {
        auto *button = new ToolBarButton(ToolBar1);
        button->setObjectName(name);
        button->setGeometry(left, ToolButtonTop, ToolButtonWidth, ToolButtonHeight);
        button->setAutoRaise(true);
        // Reached with Tab; a click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setIcon(ImageList1->icon(picture));
        button->setIconSize(QSize(ImageList::PictureSize, ImageList::PictureSize));
        if (hint)
            button->setToolTip(QString::fromUtf8(hint));
        button->setAccessibleName(QString::fromUtf8(accessibleName));
        button->setShortcut(key);
        button->setAccessibleDescription(
            QString::fromUtf8("Taste %1").arg(key.toString(QKeySequence::NativeText)));
        button->installEventFilter(this);
        return button;
    };
    ToolButton3 =
        toolButton("ToolButton3", 0, 8, "Verbindung herstellen", "Verbindung herstellen", connectKey());
    ToolButton6 = toolButton("ToolButton6", 25, 4, "Setup", "Setup", setupKey());
    ToolButton4 = new ToolBarSeparator(ToolBar1);
    ToolButton4->setObjectName("ToolButton4");
    ToolButton4->setGeometry(50, ToolButtonTop, SeparatorWidth, ToolButtonHeight);
    ToolButton7 = toolButton("ToolButton7", 409, 10, nullptr, "Über Skarvel2 Tester", aboutKey());
    ToolButton5 = toolButton("ToolButton5", 434, 6, "Ende", "Ende", endKey());

    connect(ToolButton3, &QToolButton::clicked, this, [this] { handle(&TTelvora::ToolButton3Click); });
    connect(ToolButton6, &QToolButton::clicked, this, [this] { handle(&TTelvora::ToolButton6Click); });
    connect(ToolButton7, &QToolButton::clicked, this, [this] { handle(&TTelvora::ToolButton7Click); });
    connect(ToolButton5, &QToolButton::clicked, this, [this] { handle(&TTelvora::ToolButton5Click); });
}

void TTelvora::buildCommandButtons()
{
    const auto &commands = testCommands();
    using Handler = void (TTelvora::*)();
    static constexpr std::array<Handler, 8> handlers{
        &TTelvora::Button1Click, &TTelvora::Button2Click, &TTelvora::Button3Click, &TTelvora::Button4Click,
        &TTelvora::Button5Click, &TTelvora::Button6Click, &TTelvora::Button7Click, &TTelvora::Button8Click};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const ButtonPlace &place = ButtonPlaces[i];
        auto *button = new QPushButton(QString::fromUtf8(commands[i].caption), this);
        button->setObjectName(place.name);
        button->setGeometry(place.left, place.top, place.width, place.height);
        button->setEnabled(false);
        const Handler handler = handlers[i];
        connect(button, &QPushButton::clicked, this, [this, handler] { handle(handler); });
        button->installEventFilter(this);
        buttons_[i] = button;
    }
    // The command buttons first, then the tool bar's, left to right.
    const std::array<QWidget *, 12> order{buttons_[0], buttons_[1], buttons_[2], buttons_[3],
                                          buttons_[4], buttons_[5], buttons_[6], buttons_[7],
                                          ToolButton3, ToolButton6, ToolButton7, ToolButton5};
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TTelvora::buildStatusBar()
{
    StatusBar1 = new StatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    // The status bar speaks in the system's font, not in the window's.
    StatusBar1->setFont(QApplication::font());
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        // The first panel is never written; the second carries the news.
        auto *panel =
            new StatusPanel(i == 0 ? StatusPanel::Kind::Quiet : StatusPanel::Kind::Announcing, StatusBar1);
        panel->setObjectName(QString("StatusBar1Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panels_[i] = panel;
    }
    sizeGrip_ = new QSizeGrip(StatusBar1);
    sizeGrip_->setObjectName("StatusBar1SizeGrip");
}

void TTelvora::fitStatusFont()
{
    const QLabel *panel = panels_[1];
    const QRect free = panel->contentsRect();
    StatusBar1->setFont(fittedFont(QApplication::font(), free.width() - panel->indent(), free.height()));
}

void TTelvora::placeBars()
{
    const int w = width();
    const int h = height();
    ToolBar1->setGeometry(0, 0, w, ToolBarHeight);
    StatusBar1->setGeometry(0, h - StatusBarHeight, w, StatusBarHeight);
    // Panels start 2 pixels below the status bar's top edge; the first is
    // 150 wide including the 2-pixel gap to the second, which runs to the
    // right edge with the size grip in its corner.
    panels_[0]->setGeometry(0, 2, FirstPanelWidth - 2, StatusBarHeight - 2);
    panels_[1]->setGeometry(FirstPanelWidth, 2, std::max(0, w - FirstPanelWidth), StatusBarHeight - 2);
    const QSize grip = sizeGrip_->sizeHint().boundedTo(QSize(StatusBarHeight - 2, StatusBarHeight - 2));
    sizeGrip_->setGeometry(w - grip.width(), StatusBarHeight - grip.height(), grip.width(), grip.height());
    // The panel runs under the grip, its text ends before it.
    panels_[1]->setContentsMargins(0, 0, grip.width(), 0);
    sizeGrip_->raise();
}

bool TTelvora::event(QEvent *event)
{
    // The taskbar's text is the application's title, set on every native
    // window the widget gets.
    if (event->type() == QEvent::WinIdChange)
        setIconName(*this, programTitle());
    return QWidget::event(event);
}

bool TTelvora::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sits on the window's twelve buttons, one of which has the
    // focus whenever the window has.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    // Qt draws the focus ring only after the focus has moved by Tab; here it
    // shows from the first key on, whichever it is. A shortcut's key is
    // offered to the focused button first (ShortcutOverride), so it counts
    // too.
    if (!testAttribute(Qt::WA_KeyboardFocusChange)) {
        setAttribute(Qt::WA_KeyboardFocusChange);
        if (QWidget *focused = focusWidget())
            focused->update();
    }
    if (type != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Return and Enter press the focused button, as Space does.
    auto *key = static_cast<QKeyEvent *>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers others = key->modifiers() & ~Qt::KeypadModifier;
    if (!returnKey || others != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat())
        if (auto *button = qobject_cast<QAbstractButton *>(watched); button && button->isEnabled())
            button->click();
    return true;
}

void TTelvora::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBars();
}

void TTelvora::setStatusText(const QString &text)
{
    panels_[1]->setStatusText(text);
}

void TTelvora::focusFirstControl()
{
    if (buttons_[0]->isEnabled())
        moveFocus(buttons_[0]);
    else if (ToolButton3->isEnabled())
        moveFocus(ToolButton3);
}

void TTelvora::moveFocus(QWidget *to)
{
    const bool ring = testAttribute(Qt::WA_KeyboardFocusChange);
    to->setFocus(Qt::OtherFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange, ring);
}

// ---- handlers ------------------------------------------------------------

void TTelvora::FormCreate()
{
    showOpening(openDevice());
}

TTelvora::Opening TTelvora::openDevice()
{
    Opening opening;
    try {
        // An unreadable settings file ends FormCreate here: no automatic
        // connect.
        SettingsByte = readSettingsByte(settingsFound_);
        opening.connected =
            link_.connect([&opening](const std::string &text) { opening.statusTexts.push_back(text); });
    } catch (...) {
        opening.error = std::current_exception();
    }
    return opening;
}

void TTelvora::showOpening(const Opening &opening)
{
    // "kein Skarvel gefunden" shows even when the close after it failed.
    for (const std::string &text : opening.statusTexts)
        setStatusText(QString::fromStdString(text));
    if (opening.error)
        std::rethrow_exception(opening.error);
    // Without an error the connect has run, and says how it ended.
    if (opening.connected)
        showConnectResult(*opening.connected);
}

void TTelvora::FormDestroy()
{
    // A file that was there at start but whose byte could not be read
    // (locked, unreadable) keeps what it holds: 0x00 would overwrite a byte
    // that nobody has seen.
    if (writeAtExit(settingsFound_))
        writeSettingsByte(SettingsByte);
}

void TTelvora::handle(void (TTelvora::*handler)())
{
    runGuarded([this, handler] {
        try {
            (this->*handler)();
        } catch (const SerialError &error) {
            // A port change in Setup whose open failed leaves the port
            // closed; a write or read that failed because the line is gone
            // (adapter pulled, device hung up) leaves a port that nothing
            // will pass again. With connect still disabled the operator
            // could only restart the program, so connect comes back; the
            // command buttons keep their state, and the status text changes
            // only through the handshake. Connect then opens the port afresh.
            if (!ComPort1.connected() || error.kind() == SerialErrorKind::LineGone || ComPort1.lineGone())
                ToolButton3->setEnabled(true);
            throw;
        }
    });
}

void TTelvora::ToolButton3Click()
{
    // The handshake shows its status text itself: "kein Skarvel gefunden"
    // before it closes the port.
    showConnectResult(
        link_.connect([this](const std::string &text) { setStatusText(QString::fromStdString(text)); }));
}

void TTelvora::showConnectResult(const ConnectResult &result)
{
    switch (result.outcome) {
    case ConnectOutcome::NotFound: break;
    case ConnectOutcome::Identified:
        for (QPushButton *button : buttons_)
            button->setEnabled(true);
        // Connect goes away under the focus: the commands take it.
        if (ToolButton3->hasFocus() || focusWidget() == ToolButton3)
            moveFocus(buttons_[0]);
        ToolButton3->setEnabled(false);
        break;
    }
}

void TTelvora::ToolButton6Click()
{
    SetupDialog dialog(ComPort1.settings(), availableComPorts(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A failed port change leaves the port closed; handle() gives connect
    // back.
    ComPort1.setSettings(dialog.chosen());
}

void TTelvora::ToolButton7Click()
{
    showPlainMessage(QString::fromUtf8("Skarvel2 Tester V1\rPrüfprogramm für Skarvel2-Programmiergeräte"));
}

void TTelvora::ToolButton5Click()
{
    ComPort1.close();
    // Leave the message loop at once; the window is destroyed on the way out,
    // so FormDestroy still writes the settings file.
    hide();
    QCoreApplication::exit(0);
}

void TTelvora::sendCommand(int buttonIndex)
{
    link_.send(testCommands()[buttonIndex].command);
}

void TTelvora::Button1Click()
{
    sendCommand(0);
}
void TTelvora::Button2Click()
{
    sendCommand(1);
}
void TTelvora::Button3Click()
{
    sendCommand(2);
}
void TTelvora::Button4Click()
{
    sendCommand(3);
}
void TTelvora::Button5Click()
{
    sendCommand(4);
}
void TTelvora::Button6Click()
{
    sendCommand(5);
}
void TTelvora::Button7Click()
{
    sendCommand(6);
}
void TTelvora::Button8Click()
{
    sendCommand(7);
}

} // namespace skarvel
