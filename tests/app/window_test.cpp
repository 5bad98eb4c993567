// The tester's window with a simulated programmer on a real pseudo-terminal:
// start-up, connect, the settings file at start and exit, the layout, the
// setup dialog, the keyboard and the two ways out.
//
// Every test runs in a scratch working folder (for Skarvel.cfg) with a scratch
// XDG_CONFIG_HOME in which the programmer binds itself as COM2. Boxes are
// seen through the message hook, never shown.

#include "windowfixture.h"

#include "serialport.h"
#include "setupdialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using skarvel::MessageKind;
using skarvel::TTelvora;
using skarvel::sim::Behaviour;
using skarvel::sim::ReplyMode;
using skarvel::sim::SimulatedProgrammer;
using namespace skarvel::testing;

namespace {

const QString IdentifiedText = "Skarvel gefunden,Software: V2 R3 Hardware: V2";

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    WindowScene scene_;
    std::unique_ptr<SimulatedProgrammer> programmer_;

    static bool allEnabled(const QList<QPushButton *> &buttons, bool enabled)
    {
        for (const QPushButton *button : buttons)
            if (button->isEnabled() != enabled)
                return false;
        return true;
    }

    static bool anyButtonDown(const QWidget &window)
    {
        const QList<QAbstractButton *> buttons = window.findChildren<QAbstractButton *>();
        return std::any_of(buttons.begin(), buttons.end(),
                           [](const QAbstractButton *b) { return b->isDown(); });
    }

private slots:
    void initTestCase() { skarvel::substituteLayoutFont(); }
    void init()
    {
        scene_.init();
        // In the real-time class, so that a busy machine never makes the
        // programmer miss the handshake's answer window.
        programmer_ = startProgrammerAtOnce(2);
    }

    void cleanup()
    {
        // The programmer takes its COM link away before the folder goes.
        programmer_.reset();
        scene_.cleanup();
    }

    void startsIdentified()
    {
        const TTelvora window(scene_.clock);
        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(panelText(window, 1), IdentifiedText);
        QCOMPARE(panelText(window, 0), QString());
        QVERIFY(window.comPort().connected());
        QVERIFY(!child<QToolButton>(window, "ToolButton3")->isEnabled());
        QVERIFY(allEnabled(commandButtons(window), true));
        QCOMPARE(receivedBytes(*programmer_), QByteArray("\x01"));
    }

    void commandButtonsSendTheirBytes()
    {
        const TTelvora window(scene_.clock);
        for (QPushButton *button : commandButtons(window))
            QTest::mouseClick(button, Qt::LeftButton);
        const QByteArray expected("\x01" // the handshake
                                  "\x02\x00\x00"
                                  "\x02\x01\x00"
                                  "\x02\x27\x00"
                                  "\x02\x23\x00"
                                  "\x0d"
                                  "\x0e"
                                  "\x04"
                                  "\x05",
                                  17);
        QVERIFY(programmer_->waitForBytes(std::size_t(expected.size()), 2s));
        QCOMPARE(receivedBytes(*programmer_), expected);
        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(panelText(window, 1), IdentifiedText);
    }

    // Skarvel.cfg as found at start, what the operator sees, and what is
    // left after the window is closed.
    void settingsFile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("settingsByte");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("after");

        QTest::newRow("absent") << "absent" << QByteArray() << QStringList{} << 0 << true << "00";
        QTest::newRow("several bytes, first kept alone")
            << "file" << QByteArray("\x5a\x11\x22") << QStringList{} << 0x5a << true << "5a";
        QTest::newRow("empty: error, no connect")
            << "file" << QByteArray() << QStringList{"error: Versuch hinter dem Dateiende zu lesen."} << 0
            << false << "00";
        // Locked at start and let go before the exit: its byte was never
        // read, so 0x00 must not overwrite it.
        QTest::newRow("locked by another program at start: untouched")
            << "locked" << QByteArray("\x33") << QStringList{} << 0 << true << "33";
        // Its byte cannot be read (the tester's own memory at address 0,
        // which is never mapped: EIO). One box at start, none at exit.
        QTest::newRow("byte cannot be read: untouched")
            << "eio" << QByteArray() << QStringList{"error: E/A-Fehler 5."} << 0 << false
            << "link /proc/self/mem";
        QTest::newRow("a folder: untouched")
            << "folder" << QByteArray() << QStringList{} << 0 << true << "folder";
        // A link to a device that is always full: the write fails, the report
        // comes during the shutdown, and the link stays.
        QTest::newRow("write fails at exit")
            << "devfull" << QByteArray() << QStringList{"error: Zu wenig Speicherplatz."} << 0 << true
            << "link /dev/full";
    }
    void settingsFile()
    {
        QFETCH(const QString, setup);
        QFETCH(const QByteArray, before);
        QFETCH(const QStringList, boxes);
        QFETCH(const int, settingsByte);
        QFETCH(const bool, connected);
        QFETCH(const QString, after);

        int lockFd = -1;
        if (setup == "file" || setup == "locked")
            QVERIFY(put(scene_.cfg(), before));
        if (setup == "locked") {
            lockFd = ::open(scene_.cfg().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0);
        }
        if (setup == "folder")
            QVERIFY(QDir(scene_.workPath()).mkdir("Skarvel.cfg"));
        if (setup == "devfull")
            QVERIFY(QFile::link("/dev/full", scene_.cfg()));
        if (setup == "eio")
            QVERIFY(QFile::link("/proc/self/mem", scene_.cfg()));

        {
            const TTelvora window(scene_.clock);
            QCOMPARE(int(window.settingsByte()), settingsByte);
            QCOMPARE(window.comPort().connected(), connected);
            QCOMPARE(panelText(window, 1), connected ? IdentifiedText : QString());
            QCOMPARE(receivedBytes(*programmer_), connected ? QByteArray("\x01") : QByteArray());
            QCOMPARE(child<QToolButton>(window, "ToolButton3")->isEnabled(), !connected);
            if (lockFd >= 0)
                ::close(lockFd);
        }

        QCOMPARE(scene_.shownBoxes(), boxes);
        const QFileInfo info(scene_.cfg());
        if (after == "folder") {
            QVERIFY(info.isDir());
        } else if (after.startsWith("link ")) {
            QCOMPARE(info.symLinkTarget(), after.mid(5));
        } else {
            QVERIFY(info.isFile() && !info.isSymLink());
            QCOMPARE(contents(scene_.cfg()).toHex(), after.toLatin1());
        }
        // No temporary file is left behind.
        QCOMPARE(QDir(scene_.workPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Skarvel.cfg"});
    }

    // The exit write fails on a regular file: the old file is still whole.
    void failedWriteAtExitKeepsOldFile()
    {
        QVERIFY(put(scene_.cfg(), "\x5a\x11\x22"));
        auto window = std::make_unique<TTelvora>(scene_.clock);
        QCOMPARE(int(window->settingsByte()), 0x5a);
        {
            // No file may grow past 0 bytes: the new file's byte cannot be
            // written (EFBIG, errno 27), as on a file system that is full.
            const FileSizeLimit limit(0);
            window.reset();
        }
        QCOMPARE(scene_.shownBoxes(), QStringList{"error: E/A-Fehler 27."});
        QCOMPARE(contents(scene_.cfg()), QByteArray("\x5a\x11\x22"));
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("ToolBar1") << "ToolBar1" << QRect(0, 0, 462, 33) << ""
                                  << "";
        QTest::newRow("ToolButton3") << "ToolButton3" << QRect(0, 2, 25, 23) << ""
                                     << "Verbindung herstellen";
        QTest::newRow("ToolButton6") << "ToolButton6" << QRect(25, 2, 25, 23) << ""
                                     << "Setup";
        QTest::newRow("ToolButton4") << "ToolButton4" << QRect(50, 2, 359, 23) << ""
                                     << "";
        QTest::newRow("ToolButton7") << "ToolButton7" << QRect(409, 2, 25, 23) << ""
                                     << "";
        QTest::newRow("ToolButton5") << "ToolButton5" << QRect(434, 2, 25, 23) << ""
                                     << "Ende";
        QTest::newRow("Button1") << "Button1" << QRect(24, 48, 81, 33) << "16F84"
                                 << "";
        QTest::newRow("Button2") << "Button2" << QRect(24, 96, 81, 33) << "ICSP"
                                 << "";
        QTest::newRow("Button3") << "Button3" << QRect(136, 48, 81, 33) << "16F876"
                                 << "";
        QTest::newRow("Button4") << "Button4" << QRect(136, 96, 81, 33) << "16F873"
                                 << "";
        QTest::newRow("Button5") << "Button5" << QRect(248, 48, 81, 33) << "5 V an"
                                 << "";
        QTest::newRow("Button6") << "Button6" << QRect(248, 96, 81, 33) << "5 V aus"
                                 << "";
        QTest::newRow("Button7") << "Button7" << QRect(360, 48, 73, 33) << "12 V an"
                                 << "";
        QTest::newRow("Button8") << "Button8" << QRect(360, 96, 73, 33) << "12 V aus"
                                 << "";
        QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 144, 462, 19) << ""
                                    << "";
    }
    void layout()
    {
        QFETCH(const QString, name);
        QFETCH(const QRect, geometry);
        QFETCH(const QString, caption);
        QFETCH(const QString, toolTip);

        programmer_->setBehaviour(Behaviour{{0x23, 0x02}, ReplyMode::Silent, 0, 0});
        TTelvora window(scene_.clock);
        QCOMPARE(window.objectName(), QString("Telvora"));
        QCOMPARE(window.windowTitle(), QString("Skarvel2 Tester V1"));
        QCOMPARE(window.geometry(), QRect(259, 105, 462, 163));

        QWidget *control = window.findChild<QWidget *>(name);
        QVERIFY(control);
        // Positions are in the window's client area, wherever the parent is.
        QCOMPARE(QRect(control->mapTo(&window, QPoint(0, 0)), control->size()), geometry);
        QCOMPARE(control->toolTip(), toolTip);
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            QCOMPARE(button->text(), caption);
            QVERIFY(!button->isEnabled());
            // The caption fits inside its fixed button, in the window's face.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect inside =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const int width = QFontMetrics(button->font()).horizontalAdvance(caption);
            QVERIFY2(width <= inside.width(), qPrintable(QString("%1 px in %2 px of %3")
                                                             .arg(width)
                                                             .arg(inside.width())
                                                             .arg(QFontInfo(button->font()).family())));
        }
    }

    void statusBarAndFocusOrder()
    {
        programmer_->setBehaviour(Behaviour{{0x23, 0x02}, ReplyMode::Silent, 0, 0});
        TTelvora window(scene_.clock);
        auto *statusBar = child<QWidget>(window, "StatusBar1");
        QVERIFY(statusBar->findChild<QSizeGrip *>());
        // The second panel starts 150 pixels in and runs to the right edge.
        const QList<QLabel *> panels = statusBar->findChildren<QLabel *>();
        QCOMPARE(panels.size(), 2);
        QCOMPARE(panels[0]->x(), 0);
        QVERIFY(panels[0]->geometry().right() < 150);
        QCOMPARE(panels[1]->x(), 150);
        QCOMPARE(panels[1]->geometry().right(), 461);

        // Both bars follow the window's width, the status bar its bottom.
        window.show();
        window.resize(600, 250);
        QCOMPARE(child<QWidget>(window, "ToolBar1")->width(), 600);
        QCOMPARE(statusBar->geometry(), QRect(0, 231, 600, 19));
        QCOMPARE(panels[1]->geometry().right(), 599);
        QCOMPARE(child<QPushButton>(window, "Button8")->geometry(), QRect(360, 96, 73, 33));

        const QList<QPushButton *> buttons = commandButtons(window);
        for (int i = 0; i + 1 < buttons.size(); ++i)
            QCOMPARE(buttons[i]->nextInFocusChain(), static_cast<QWidget *>(buttons[i + 1]));
    }

    // The longest text the handshake can write shows whole in the second
    // panel at the default size, clear of the size grip, whatever sans-serif
    // face and size the desktop's font has.
    void statusTextFits_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::newRow("DejaVu Sans 9 (Debian's default face)") << "DejaVu Sans" << 9;
        QTest::newRow("Liberation Sans 9") << "Liberation Sans" << 9;
        QTest::newRow("Noto Sans 9") << "Noto Sans" << 9;
        QTest::newRow("Noto Sans 10 (a KDE desktop)") << "Noto Sans" << 10;
        QTest::newRow("DejaVu Sans 11 (a large desktop font)") << "DejaVu Sans" << 11;
    }
    void statusTextFits()
    {
        QFETCH(const QString, family);
        QFETCH(const int, pointSize);
        if (!QFontDatabase::hasFamily(family))
            QSKIP(qPrintable(family + " is not installed (scripts/deps.sh installs it)"));
        const QFont saved = QApplication::font();
        QApplication::setFont(QFont(family, pointSize));
        const auto restore = qScopeGuard([&] { QApplication::setFont(saved); });

        programmer_->setBehaviour(Behaviour{{0xFF, 0xFF}});
        TTelvora window(scene_.clock);
        const QString longest = "Skarvel gefunden,Software: V15 R15 Hardware: V255";
        QCOMPARE(panelText(window, 1), longest);

        auto *panel = child<QLabel>(window, "StatusBar1Panel1");
        auto *grip = child<QSizeGrip>(window, "StatusBar1SizeGrip");
        QCOMPARE(QFontInfo(panel->font()).family(), family);
        const QRect text = panel->contentsRect().adjusted(panel->indent(), 0, 0, 0);
        const int width = QFontMetrics(panel->font()).horizontalAdvance(longest);
        const int gripLeft = grip->mapTo(&window, QPoint(0, 0)).x();
        const int textRight = panel->mapTo(&window, text.topRight()).x();
        qInfo("%s: %d px at %d px high in %d px free, text ends at x %d, grip from %d", qPrintable(family),
              width, QFontInfo(panel->font()).pixelSize(), text.width(), textRight, gripLeft);
        QVERIFY2(width <= text.width(), qPrintable(QString("%1 px in %2 px").arg(width).arg(text.width())));
        QVERIFY(textRight < gripLeft);
        QVERIFY(QFontMetrics(panel->font()).tightBoundingRect(longest).height() <= text.height());
    }

    // Twelve pictures; each odd one the grey twin of the one before; the
    // tool buttons show the even picture enabled, the odd one disabled.
    void pictures()
    {
        const TTelvora window(scene_.clock);
        const auto &images = *child<skarvel::ImageList>(window, "ImageList1");
        QCOMPARE(images.count(), 12);
        for (int i = 0; i < images.count(); ++i) {
            const QImage picture = images.picture(i).toImage();
            QCOMPARE(picture.size(), QSize(16, 16));
            int visible = 0;
            bool grey = true;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const QRgb c = picture.pixel(x, y);
                    if (qAlpha(c) == 0)
                        continue;
                    ++visible;
                    grey = grey && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
                }
            QVERIFY2(visible > 10, qPrintable(QString("picture %1 is nearly empty").arg(i)));
            if (i % 2)
                QVERIFY2(grey, qPrintable(QString("picture %1 is not grey").arg(i)));
        }
        const struct {
            const char *name;
            int picture;
        } uses[] = {{"ToolButton3", 8}, {"ToolButton6", 4}, {"ToolButton7", 10}, {"ToolButton5", 6}};
        // At a scale of 1.5 or 2 the icon hands out a picture drawn at that
        // scale, not the 16-pixel one for Qt to blow up and blur.
        for (const auto &use : uses) {
            const QIcon icon = child<QToolButton>(window, use.name)->icon();
            for (const qreal ratio : {1.0, 1.5, 2.0}) {
                const QImage normal = icon.pixmap(QSize(16, 16), ratio, QIcon::Normal).toImage();
                const QImage disabled = icon.pixmap(QSize(16, 16), ratio, QIcon::Disabled).toImage();
                QCOMPARE(normal.size(), QSize(16, 16) * ratio);
                QCOMPARE(normal, images.picture(use.picture, ratio).toImage());
                QCOMPARE(disabled, images.picture(use.picture + 1, ratio).toImage());
            }
        }
    }

    void aboutBox()
    {
        const TTelvora window(scene_.clock);
        child<QToolButton>(window, "ToolButton7")->click();
        QCOMPARE(scene_.boxes.size(), std::size_t(1));
        QCOMPARE(scene_.boxes[0].kind, MessageKind::Plain);
        const QStringList lines = scene_.boxes[0].text.split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("Skarvel2 Tester V1"));
        QVERIFY(!lines[1].isEmpty());
    }

    // The setup dialog on an identified port: Cancel, a port change that
    // opens, and one that fails.
    void setupDialog_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<bool>("connectEnabledAfter");
        QTest::addColumn<QString>("portAfter");
        QTest::addColumn<QString>("boxes"); // a pattern for the boxes, one a line

        QTest::newRow("Cancel") << "cancel" << true << false << "COM2"
                                << "";
        QTest::newRow("OK, COM3 opens") << "COM3" << true << false << "COM3"
                                        << "";
        // The other tester's lock: EBUSY (16) from the tty's exclusive mode,
        // or EWOULDBLOCK (11) from the file lock when running as root.
        QTest::newRow("OK, COM3 is busy") << "COM3 busy" << false << true << "COM3"
                                          << R"(error: Unable to open com port \(win error code: (11|16)\))";
        // The programmer's pseudo-terminal drops parity: refused whole, the
        // port stays on its old line and the next command goes out on it.
        QTest::newRow("OK, even parity the line does not take")
            << "parity Even" << true << false << "COM2"
            << R"(error: SetCommState function failed \(win error code: 22\))";
    }
    void setupDialog()
    {
        QFETCH(QString, choice);
        QFETCH(const bool, connectedAfter);
        QFETCH(const bool, connectEnabledAfter);
        QFETCH(const QString, portAfter);
        QFETCH(const QString, boxes);

        auto com3 = startProgrammer(3);
        // Another tester that holds COM3.
        std::optional<skarvel::SerialPort> holder;
        if (choice == "COM3 busy") {
            holder.emplace();
            skarvel::SerialSettings settings;
            settings.port = "COM3";
            holder->setSettings(settings);
            holder->open();
        }

        const TTelvora window(scene_.clock);
        QCOMPARE(panelText(window, 1), IdentifiedText);
        bool dialogSeen = false;
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<skarvel::SetupDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialogSeen = true;
            if (choice == "cancel") {
                dialog->findChild<QPushButton *>("CancelButton")->click();
                return;
            }
            if (choice.startsWith("parity ")) {
                auto *parity = dialog->findChild<QComboBox *>("ParityCombo");
                parity->setCurrentIndex(parity->findText(choice.section(' ', 1)));
            } else {
                auto *port = dialog->findChild<QComboBox *>("PortCombo");
                port->setCurrentIndex(port->findText("COM3"));
            }
            dialog->findChild<QPushButton *>("OkButton")->click();
        });
        child<QToolButton>(window, "ToolButton6")->click();

        QVERIFY(dialogSeen);
        const QString shown = scene_.shownBoxes().join('\n');
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(boxes)).match(shown).hasMatch(),
                 qPrintable(shown));
        QCOMPARE(window.comPort().connected(), connectedAfter);
        QCOMPARE(QString::fromStdString(window.comPort().settings().port), portAfter);
        QCOMPARE(child<QToolButton>(window, "ToolButton3")->isEnabled(), connectEnabledAfter);
        // No handshake after the dialog; the command buttons and the status
        // text stay as they were.
        QVERIFY(allEnabled(commandButtons(window), true));
        QCOMPARE(panelText(window, 1), IdentifiedText);
        QCOMPARE(receivedBytes(*com3), QByteArray());
        QCOMPARE(receivedBytes(*programmer_), QByteArray("\x01"));
        if (choice.startsWith("parity ")) {
            // What Setup shows next time is the line the port really has.
            QCOMPARE(window.comPort().settings().parity, skarvel::Parity::None);
            child<QPushButton>(window, "Button5")->click();
            QVERIFY(programmer_->waitForBytes(2, 2s));
            QCOMPARE(receivedBytes(*programmer_), QByteArray("\x01\x0d"));
        }
    }

    // Tab walks the controls that can be used: the commands in their order,
    // then connect, Setup, about and "Ende", and round again. The focus
    // starts on the first of them, which is connect while no programmer has
    // answered.
    void keyboardWalk_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QStringList>("walk");
        const QStringList commands{"Button1", "Button2", "Button3", "Button4",
                                   "Button5", "Button6", "Button7", "Button8"};
        QTest::newRow("identified") << true
                                    << commands
                                           + QStringList{"ToolButton6", "ToolButton7", "ToolButton5",
                                                         "Button1"};
        QTest::newRow("no programmer")
            << false << QStringList{"ToolButton3", "ToolButton6", "ToolButton7", "ToolButton5", "ToolButton3"};
    }
    void keyboardWalk()
    {
        QFETCH(const bool, answers);
        QFETCH(const QStringList, walk);
        if (!answers)
            programmer_->setBehaviour(Behaviour{{0x23, 0x02}, ReplyMode::Silent, 0, 0});
        TTelvora window(scene_.clock);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QStringList seen;
        for (int i = 0; i < walk.size(); ++i) {
            QWidget *focused = QApplication::focusWidget();
            seen << (focused ? focused->objectName() : QString("nothing"));
            if (!focused)
                break;
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(seen, walk);
    }

    // The keys that press the focused button and the tool bar's shortcuts,
    // each from a fresh window; what the programmer received after the
    // handshake, the boxes shown, and where the focus is then.
    void keys_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("focusAfter");

        const QByteArray none;
        QTest::newRow("Return on 16F84") << true << "Button1" << int(Qt::Key_Return) << 0
                                         << QByteArray("\x02\x00\x00", 3) << QStringList{} << "Button1";
        QTest::newRow("keypad Enter on ICSP")
            << true << "Button2" << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
            << QByteArray("\x02\x01\x00", 3) << QStringList{} << "Button2";
        QTest::newRow("Space on 5 V an") << true << "Button5" << int(Qt::Key_Space) << 0 << QByteArray("\x0d")
                                         << QStringList{} << "Button5";
        QTest::newRow("Ctrl+Return presses nothing")
            << true << "Button1" << int(Qt::Key_Return) << int(Qt::ControlModifier) << none << QStringList{}
            << "Button1";
        // Connect goes away under the focus; the first command takes it.
        QTest::newRow("Return on connect") << false << "ToolButton3" << int(Qt::Key_Return) << 0
                                           << QByteArray("\x01") << QStringList{} << "Button1";
        QTest::newRow("Space on connect") << false << "ToolButton3" << int(Qt::Key_Space) << 0
                                          << QByteArray("\x01") << QStringList{} << "Button1";
        QTest::newRow("F5 connects") << false << "ToolButton6" << int(Qt::Key_F5) << 0 << QByteArray("\x01")
                                     << QStringList{} << "ToolButton6";
        QTest::newRow("F5 does nothing once identified")
            << true << "Button1" << int(Qt::Key_F5) << 0 << none << QStringList{} << "Button1";
        QTest::newRow("F1 shows the about box")
            << true << "Button1" << int(Qt::Key_F1) << 0 << none
            << QStringList{"plain: Skarvel2 Tester V1\nPrüfprogramm für Skarvel2-Programmiergeräte"}
            << "Button1";
    }
    void keys()
    {
        QFETCH(const bool, answers);
        QFETCH(const QString, focus);
        QFETCH(const int, key);
        QFETCH(const int, modifiers);
        QFETCH(const QByteArray, sent);
        QFETCH(const QStringList, boxes);
        QFETCH(const QString, focusAfter);

        if (!answers)
            programmer_->setBehaviour(Behaviour{{0x23, 0x02}, ReplyMode::Silent, 0, 0});
        TTelvora window(scene_.clock);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        programmer_->setBehaviour(Behaviour{});
        child<QWidget>(window, focus)->setFocus();
        const QByteArray before = receivedBytes(*programmer_);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // A key on the focused button clicks it at once; a shortcut holds its
        // button down and clicks it a moment later (animated, as a mouse
        // click looks). Once no button is down, whatever the key did is
        // done, and "12 V aus" clicked then ends the byte stream: anything
        // the key sent lies before it.
        QVERIFY(QTest::qWaitFor([&] { return !anyButtonDown(window); }, 10000));
        child<QPushButton>(window, "Button8")->click();
        const QByteArray marker("\x05");
        QVERIFY(programmer_->waitForBytes(std::size_t(before.size() + sent.size() + marker.size()), 10s));
        QCOMPARE(receivedBytes(*programmer_), before + sent + marker);
        QCOMPARE(scene_.shownBoxes(), boxes);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focusAfter);
        // Whatever the first key was, the focus ring shows now.
        QVERIFY(window.testAttribute(Qt::WA_KeyboardFocusChange));
    }

    // Setup's key opens the dialog, and so does "Press" from the assistive
    // technology, which returns before the dialog is there: a modal dialog
    // must not keep the caller waiting until it closes.
    void setupByKeyAndByPress_data()
    {
        QTest::addColumn<bool>("byPress");
        QTest::newRow("Ctrl+,") << false;
        QTest::newRow("Press") << true;
    }
    void setupByKeyAndByPress()
    {
        QFETCH(const bool, byPress);
        TTelvora window(scene_.clock);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bool dialogSeen = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<skarvel::SetupDialog *>(QApplication::activeModalWidget())) {
                dialogSeen = true;
                dialog->reject();
            }
        });
        closer.start(10);
        if (byPress) {
            QAccessibleInterface *setup =
                QAccessible::queryAccessibleInterface(child<QToolButton>(window, "ToolButton6"));
            QVERIFY(setup && setup->actionInterface());
            QVERIFY(setup->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            setup->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QVERIFY(!dialogSeen);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Comma, Qt::ControlModifier);
        }
        QVERIFY(QTest::qWaitFor([&] { return dialogSeen; }));
    }

    // Both ways out write the settings file; "Ende" closes the port first.
    void exitPaths_data()
    {
        QTest::addColumn<bool>("throughEnde");
        QTest::newRow("Ende") << true;
        QTest::newRow("close box") << false;
    }
    void exitPaths()
    {
        QFETCH(bool, throughEnde);
        QVERIFY(put(scene_.cfg(), "\x7e"));
        auto window = std::make_unique<TTelvora>(scene_.clock);
        window->show();
        QVERIFY(window->comPort().connected());
        bool portClosedAtEnde = false;
        QTimer::singleShot(0, this, [&] {
            if (throughEnde) {
                child<QToolButton>(*window, "ToolButton5")->click();
                portClosedAtEnde = !window->comPort().connected();
            } else {
                window->close();
            }
        });
        // The message loop ends on its own, either way.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        watchdog.start(5000);
        QCOMPARE(QApplication::exec(), 0);
        watchdog.stop();
        QVERIFY(!window->isVisible());
        if (throughEnde)
            QVERIFY(portClosedAtEnde);
        QCOMPARE(contents(scene_.cfg()), QByteArray("\x7e")); // not written before the window goes
        QVERIFY(put(scene_.cfg(), "\x01\x02"));
        window.reset();
        QCOMPARE(contents(scene_.cfg()), QByteArray("\x7e"));
        QCOMPARE(scene_.shownBoxes(), QStringList{});
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
