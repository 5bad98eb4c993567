#include "Skarvel1.h"

#include "comports.h"
#include "messages.h"
#include "settingsfile.h"
#include "setupdialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSizeGrip>
#include <QToolButton>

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

// ---- the pictures --------------------------------------------------------

QPixmap blankPicture()
{
    QPixmap p(ImageList::PictureSize, ImageList::PictureSize);
    p.fill(Qt::transparent);
    return p;
}

QPixmap newDocumentPicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    QPolygon page({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)});
    g.setPen(Qt::black);
    g.setBrush(Qt::white);
    g.drawPolygon(page);
    g.drawPolyline(QPolygon({QPoint(10, 1), QPoint(10, 4), QPoint(13, 4)}));
    return p;
}

QPixmap savePicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    g.setPen(Qt::black);
    g.setBrush(QColor(0, 0, 128));
    g.drawRect(1, 1, 13, 13);
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawRect(4, 2, 8, 5); // the label
    g.setBrush(QColor(192, 192, 192));
    g.drawRect(4, 10, 7, 4); // the shutter
    g.setBrush(QColor(0, 0, 128));
    g.drawRect(8, 11, 2, 2);
    return p;
}

QPixmap toolsPicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // A screwdriver from top left to bottom right: yellow grip, grey blade.
    g.setPen(QPen(QColor(96, 96, 96), 2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(8, 8), QPointF(14, 14));
    g.setPen(QPen(QColor(200, 160, 0), 4, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(3, 3), QPointF(7, 7));
    // A wrench from bottom left to top right: a shaft and an open jaw.
    g.setPen(QPen(QColor(64, 64, 64), 2.5, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(64, 64, 64));
    g.drawEllipse(QPointF(11.5, 4.5), 3.5, 3.5);
    g.setCompositionMode(QPainter::CompositionMode_Clear);
    g.drawRect(QRectF(11, 0, 2.5, 4.5));
    return p;
}

QPixmap openDoorPicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    // The frame, with daylight in the opening.
    g.setPen(Qt::black);
    g.setBrush(QColor(255, 255, 160));
    g.drawRect(4, 1, 9, 14);
    // The door, swung open towards the viewer.
    g.setBrush(QColor(160, 96, 32));
    g.drawPolygon(QPolygon({QPoint(4, 1), QPoint(9, 3), QPoint(9, 15), QPoint(4, 15)}));
    g.setPen(QColor(255, 220, 0));
    g.drawPoint(8, 9); // the handle
    // An arrow out through the door.
    g.setPen(QPen(QColor(0, 128, 0), 1));
    g.drawLine(10, 8, 14, 8);
    g.drawLine(12, 6, 14, 8);
    g.drawLine(12, 10, 14, 8);
    return p;
}

QPixmap connectPicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    // A plug on the left, pushed into a socket on the right.
    g.setPen(QColor(64, 64, 64));
    g.drawLine(0, 8, 3, 8); // the cable
    g.setPen(Qt::black);
    g.setBrush(QColor(128, 128, 128));
    g.drawRect(3, 5, 4, 6);        // the plug's body
    g.setPen(QColor(200, 160, 0));
    g.drawLine(8, 6, 10, 6);       // its pins
    g.drawLine(8, 10, 10, 10);
    g.setPen(Qt::black);
    g.setBrush(QColor(0, 0, 160));
    g.drawRect(10, 3, 4, 10);      // the socket
    g.setPen(QColor(64, 64, 64));
    g.drawLine(15, 8, 15, 8);
    return p;
}

QPixmap questionMarkPicture()
{
    QPixmap p = blankPicture();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath hook;
    hook.moveTo(4.5, 5.5);
    hook.cubicTo(4.5, 0.5, 12.0, 0.5, 12.0, 5.0);
    hook.cubicTo(12.0, 8.0, 8.5, 8.0, 8.5, 11.0);
    g.setPen(QPen(QColor(0, 0, 192), 2.5, Qt::SolidLine, Qt::FlatCap));
    g.setBrush(Qt::NoBrush);
    g.drawPath(hook);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 192));
    g.drawRect(QRectF(7.25, 12.5, 2.5, 2.5));
    return p;
}

// The greyed twin: every visible pixel in one middle grey, lighter where the
// picture was light, with a white shadow below right, the way disabled tool
// bar pictures have always looked.
QPixmap greyed(const QPixmap &picture)
{
    QImage src = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            if (qAlpha(src.pixel(x, y)) > 0 && x + 1 < out.width() && y + 1 < out.height())
                out.setPixel(x + 1, y + 1, qRgba(255, 255, 255, qAlpha(src.pixel(x, y))));
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            QRgb c = src.pixel(x, y);
            if (qAlpha(c) == 0)
                continue;
            int shade = qGray(c) > 200 ? 192 : 128;
            out.setPixel(x, y, qRgba(shade, shade, shade, qAlpha(c)));
        }
    return QPixmap::fromImage(out);
}

} // namespace

ImageList::ImageList(QObject *parent) : QObject(parent)
{
    setObjectName("ImageList1");
    for (const QPixmap &picture : {newDocumentPicture(), savePicture(), toolsPicture(),
                                   openDoorPicture(), connectPicture(), questionMarkPicture()}) {
        pictures_.push_back(picture);
        pictures_.push_back(greyed(picture));
    }
}

// ---- the window ----------------------------------------------------------

TTelvora::TTelvora(QWidget *parent) : QWidget(parent)
{
    setObjectName("Telvora");
    setWindowTitle("Skarvel2 Tester V1");

    // The window was laid out in "MS Sans Serif" at 8 point, 11 pixels high
    // at 96 dpi. Linux has no such font; a sans-serif face of the same pixel
    // size keeps the captions inside their fixed buttons at any dpi.
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "DejaVu Sans",
                                                 "Liberation Sans", "Noto Sans", "Sans Serif"});
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    ImageList1 = new ImageList(this);
    buildToolBar();
    buildCommandButtons();
    buildStatusBar();

    setGeometry(ScreenLeft, ScreenTop, ClientWidth, ClientHeight);
    placeBars();

    runGuarded([this] { FormCreate(); });
}

TTelvora::~TTelvora()
{
    runGuarded([this] { FormDestroy(); });
    // ComPort1 closes the port when it goes, after this body.
}

void TTelvora::buildToolBar()
{
    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName("ToolBar1");

    auto toolButton = [this](const char *name, int left, int picture, const char *hint) {
        auto *button = new QToolButton(ToolBar1);
        button->setObjectName(name);
        button->setGeometry(left, ToolButtonTop, ToolButtonWidth, ToolButtonHeight);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        QIcon icon;
        icon.addPixmap(ImageList1->picture(picture), QIcon::Normal);
        icon.addPixmap(ImageList1->picture(picture + 1), QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize(QSize(ImageList::PictureSize, ImageList::PictureSize));
        if (hint)
            button->setToolTip(QString::fromUtf8(hint));
        return button;
    };
    ToolButton3 = toolButton("ToolButton3", 0, 8, "Verbindung herstellen");
    ToolButton6 = toolButton("ToolButton6", 25, 4, "Setup");
    ToolButton4 = new QFrame(ToolBar1);
    ToolButton4->setObjectName("ToolButton4");
    ToolButton4->setGeometry(50, ToolButtonTop, SeparatorWidth, ToolButtonHeight);
    ToolButton7 = toolButton("ToolButton7", 409, 10, nullptr);
    ToolButton5 = toolButton("ToolButton5", 434, 6, "Ende");

    connect(ToolButton3, &QToolButton::clicked, this, [this] { runGuarded([this] { ToolButton3Click(); }); });
    connect(ToolButton6, &QToolButton::clicked, this, [this] { runGuarded([this] { ToolButton6Click(); }); });
    connect(ToolButton7, &QToolButton::clicked, this, [this] { runGuarded([this] { ToolButton7Click(); }); });
    connect(ToolButton5, &QToolButton::clicked, this, [this] { runGuarded([this] { ToolButton5Click(); }); });
}

void TTelvora::buildCommandButtons()
{
    const auto &commands = testCommands();
    using Handler = void (TTelvora::*)();
    static constexpr std::array<Handler, 8> handlers{
        &TTelvora::Button1Click, &TTelvora::Button2Click, &TTelvora::Button3Click,
        &TTelvora::Button4Click, &TTelvora::Button5Click, &TTelvora::Button6Click,
        &TTelvora::Button7Click, &TTelvora::Button8Click};
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const ButtonPlace &place = ButtonPlaces[i];
        auto *button = new QPushButton(QString::fromUtf8(commands[i].caption), this);
        button->setObjectName(place.name);
        button->setGeometry(place.left, place.top, place.width, place.height);
        button->setEnabled(false);
        Handler handler = handlers[i];
        connect(button, &QPushButton::clicked, this, [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
        buttons_[i] = button;
    }
    for (std::size_t i = 0; i + 1 < buttons_.size(); ++i)
        setTabOrder(buttons_[i], buttons_[i + 1]);
}

void TTelvora::buildStatusBar()
{
    StatusBar1 = new QWidget(this);
    StatusBar1->setObjectName("StatusBar1");
    // The status bar speaks in the system's font, not in the window's.
    StatusBar1->setFont(QApplication::font());
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QString("StatusBar1Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panels_[i] = panel;
    }
    sizeGrip_ = new QSizeGrip(StatusBar1);
    sizeGrip_->setObjectName("StatusBar1SizeGrip");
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
    sizeGrip_->raise();
}

void TTelvora::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBars();
}

QString TTelvora::panelText(int index) const
{
    return panels_.at(index)->text();
}

void TTelvora::setStatusText(const QString &text)
{
    panels_[1]->setText(text);
}

// ---- handlers ------------------------------------------------------------

void TTelvora::FormCreate()
{
    // An unreadable settings file ends FormCreate here: no automatic connect.
    SettingsByte = readSettingsByte();
    ToolButton3Click();
}

void TTelvora::FormDestroy()
{
    writeSettingsByte(SettingsByte);
}

void TTelvora::ToolButton3Click()
{
    const ConnectResult result = link_.connect();
    switch (result.outcome) {
    case ConnectOutcome::PortNotOpen:
        showPlainMessage(QString::fromUtf8(PortNotOpenText));
        break;
    case ConnectOutcome::NotFound:
        setStatusText(QString::fromStdString(result.statusText));
        break;
    case ConnectOutcome::Identified:
        setStatusText(QString::fromStdString(result.statusText));
        ToolButton3->setEnabled(false);
        for (QPushButton *button : buttons_)
            button->setEnabled(true);
        break;
    }
}

void TTelvora::ToolButton6Click()
{
    SetupDialog dialog(ComPort1.settings(), availableComPorts(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A port change whose open fails leaves the port closed. With the connect
    // button still disabled the operator could only restart the program, so
    // connect comes back whenever the port ends up closed; the command
    // buttons keep their state.
    const auto giveConnectBack = [this] {
        if (!ComPort1.connected())
            ToolButton3->setEnabled(true);
    };
    try {
        ComPort1.setSettings(dialog.chosen());
    } catch (...) {
        giveConnectBack();
        throw;
    }
    giveConnectBack();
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

void TTelvora::Button1Click() { sendCommand(0); }
void TTelvora::Button2Click() { sendCommand(1); }
void TTelvora::Button3Click() { sendCommand(2); }
void TTelvora::Button4Click() { sendCommand(3); }
void TTelvora::Button5Click() { sendCommand(4); }
void TTelvora::Button6Click() { sendCommand(5); }
void TTelvora::Button7Click() { sendCommand(6); }
void TTelvora::Button8Click() { sendCommand(7); }

} // namespace skarvel
