// skarvel-floor: what start-up costs in Qt 6 alone. A window with the kinds
// of widgets the tester shows and no logic at all: a tool bar with four
// pictures of 16 x 16 painted by the program (no icon theme is read), eight
// captioned push buttons, and a status bar with two panels, the second
// holding the longest status text the tester can show. No serial port, no
// settings file. The start-up benchmark measures the tester against it.

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

namespace {

// A picture drawn the way the tester draws its own: on a transparent
// 16 x 16 pixmap with QPainter, one shape and a few colours.
QIcon picture(int kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter g(&pixmap);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::black);
    switch (kind) {
    case 0:
        g.setBrush(QColor(200, 160, 0));
        g.drawRect(2, 2, 11, 11);
        break;
    case 1:
        g.setBrush(QColor(0, 0, 128));
        g.drawEllipse(QPointF(8, 8), 6, 6);
        break;
    case 2:
        g.setPen(QPen(QColor(64, 64, 64), 2.5, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
        break;
    default:
        g.setBrush(Qt::white);
        g.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
        break;
    }
    g.end();
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char **argv)
{
    const QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Skarvel2 Floor");

    QToolBar *tools = window.addToolBar("tools");
    tools->setIconSize(QSize(16, 16));
    const char *const tips[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 4; ++i)
        tools->addAction(picture(i), tips[i]);

    auto *buttons = new QWidget(&window);
    auto *grid = new QGridLayout(buttons);
    const char *const captions[] = {"16F84",  "ICSP",    "16F876",  "16F873",
                                    "5 V an", "5 V aus", "12 V an", "12 V aus"};
    for (int i = 0; i < 8; ++i)
        grid->addWidget(new QPushButton(captions[i], buttons), i % 4, i / 4);
    window.setCentralWidget(buttons);

    window.statusBar()->addWidget(new QLabel("COM2", &window));
    window.statusBar()->addWidget(new QLabel("Skarvel gefunden,Software: V15 R15 Hardware: V255", &window), 1);

    window.resize(462, 163); // the tester's client area
    window.show();
    return application.exec();
}
