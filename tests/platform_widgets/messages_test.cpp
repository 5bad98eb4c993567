// The application title, the full-stop rule, the hook that tests use instead
// of boxes, the guard around event handlers, and the real boxes: plain and
// error, their text, wrapping, keys and place on the screen.

#include "messages.h"
#include "serialerror.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace skarvel;

namespace {

struct Shown {
    MessageKind kind;
    QString caption;
    QString text;
};

// Records what the boxes would show while it lives.
class RecordingHook {
public:
    RecordingHook()
    {
        setMessageHook([this](MessageKind kind, const QString &caption, const QString &text) {
            shown.push_back({kind, caption, text});
        });
    }
    ~RecordingHook() { setMessageHook({}); }
    std::vector<Shown> shown;
};

// Runs check on the modal box once it is up, then lets close end it. Polls,
// because the box is shown only inside its own event loop.
void whenModalBoxShows(const std::function<void(QDialog *)> &check, const std::function<void(QDialog *)> &close)
{
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (++*tries > 500) {
                timer->deleteLater();
                QFAIL("no modal box came up");
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        check(box);
        close(box);
    });
    timer->start(10);
}

QString ownTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

QLabel *textOf(QDialog *box)
{
    return box->findChild<QLabel *>("TextLabel");
}

// The one button of a box, which must be "OK".
QPushButton *onlyButton(QDialog *box)
{
    const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
    if (buttons.size() != 1)
        return nullptr;
    return buttons[0];
}

// Run under a window manager (SKARVEL_TEST_FRAMED=1), the box is centred once
// its frame is known; wait for that frame first.
bool waitForFrame(QDialog *box)
{
    if (qEnvironmentVariable("SKARVEL_TEST_FRAMED") != "1")
        return true;
    return QTest::qWaitFor([box] { return box->frameGeometry() != box->geometry(); }, 5000);
}

// How far the box's frame is off the centre of its screen's free area.
QPoint offCentre(QDialog *box)
{
    const QRect area = box->screen()->availableGeometry();
    const QRect frame = box->frameGeometry();
    return (frame.topLeft() + frame.bottomRight() + QPoint(1, 1))
           - (area.topLeft() + area.bottomRight() + QPoint(1, 1));
}

// Centred within a pixel each way; the window manager may still be moving it.
bool centred(QDialog *box)
{
    return offCentre(box).manhattanLength() <= 2;
}

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void title_data();
    void title();
    void fullStop_data();
    void fullStop();
    void lineFeeds();
    void wrapping();
    void hookSeesBoxes();
    void guardReportsErrors();
    void guardLeavesQuietHandlersAlone();
    void guardSurvivesAFailingReport();
    void plainBoxIsPlain();
    void plainBoxAnswersEnterAndEsc_data();
    void plainBoxAnswersEnterAndEsc();
    void plainBoxWrapsAtHalfTheScreen();
    void errorBoxCarriesTheErrorIcon();
};

void MessagesTest::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("folder and extensions") << "C:/TOOLS/TEST.V1.EXE"
                                           << "Test";
    QTest::newRow("no extension") << "/usr/bin/Skarvel"
                                  << "Skarvel";
    // The first character is kept as it is, small or capital.
    QTest::newRow("first letter small") << "/usr/bin/skarvel"
                                        << "skarvel";
    QTest::newRow("first letter kept small") << "/opt/sKARVEL.bin"
                                             << "skarvel";
    QTest::newRow("mixed case") << "/x/MyTool"
                                << "Mytool";
    QTest::newRow("digits and signs") << "/x/9LIVES-B.exe"
                                      << "9lives-b";
    QTest::newRow("beyond ASCII") << QStringLiteral("/x/ÜBERPRÜFER.EXE") << QStringLiteral("Überprüfer");
    QTest::newRow("a letter outside the basic plane first")
        << QStringLiteral("/x/\U00010400ABC") << QStringLiteral("\U00010400abc");
    QTest::newRow("dot first") << "/x/.HIDDEN"
                               << "";
    QTest::newRow("one letter") << "/x/A.OUT"
                                << "A";
    QTest::newRow("empty") << ""
                           << "";
}

void MessagesTest::title()
{
    QFETCH(const QString, path);
    QFETCH(const QString, title);
    QCOMPARE(applicationTitle(path), title);
}

void MessagesTest::fullStop_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Versuch hinter dem Dateiende zu lesen"
                            << "Versuch hinter dem Dateiende zu lesen.";
    QTest::newRow("digit") << "E/A-Fehler 13"
                           << "E/A-Fehler 13.";
    QTest::newRow("closing parenthesis") << "Unable to open com port (win error code: 2)"
                                         << "Unable to open com port (win error code: 2)";
    QTest::newRow("exclamation mark") << "Halt!"
                                      << "Halt!";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("empty") << ""
                           << "";
    // Just below and just above "." in byte order.
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("line feed") << "a\n"
                               << "a\n";
    QTest::newRow("slash") << "a/"
                           << "a/.";
    QTest::newRow("colon") << "a:"
                           << "a:.";
    QTest::newRow("question mark") << "a?"
                                   << "a?.";
    QTest::newRow("tilde") << "a~"
                           << "a~.";
    QTest::newRow("DEL") << "a\x7f"
                         << "a\x7f.";
    // Outside ASCII every UTF-8 byte is 0x80 or more.
    QTest::newRow("umlaut") << QStringLiteral("Datei geöffnet für") << QStringLiteral("Datei geöffnet für.");
    QTest::newRow("ends in umlaut") << QStringLiteral("Grüß") << QStringLiteral("Grüß.");
    QTest::newRow("no-break space") << QStringLiteral("a\u00a0") << QStringLiteral("a\u00a0.");
}

void MessagesTest::fullStop()
{
    QFETCH(const QString, text);
    QFETCH(const QString, shown);
    QCOMPARE(withFullStop(text), shown);
}

void MessagesTest::lineFeeds()
{
    QCOMPARE(withLineFeeds("a\r\nb\rc\nd\r\r\ne\n\r"), QString("a\nb\nc\nd\n\ne\n\n"));
}

void MessagesTest::wrapping()
{
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("abcdefghij"));

    // Short lines, empty ones included, stay as they are.
    QCOMPARE(wrappedToWidth("ab\n\ncd", font, width), QString("ab\n\ncd"));
    // Broken between words, the blank dropped at the break.
    const QString words = wrappedToWidth("abc def ghi jkl mno", font, width);
    QVERIFY2(words.count(u'\n') >= 1, qPrintable(words));
    QCOMPARE(QString(words).replace(u'\n', u' '), QString("abc def ghi jkl mno"));
    // A word wider than the line is broken inside, nothing lost.
    const QString word = QString(40, u'w');
    const QString pieces = wrappedToWidth(word, font, width);
    QVERIFY2(pieces.count(u'\n') >= 3, qPrintable(pieces));
    QCOMPARE(QString(pieces).remove(u'\n'), word);
    for (const QString &line : pieces.split(u'\n'))
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
}

void MessagesTest::hookSeesBoxes()
{
    RecordingHook hook;
    showPlainMessage("Skarvel2 Tester V1\rSecond line");
    reportError("Dateizugriff verweigert");
    reportError("Unable to open com port (win error code: 13)");
    QCOMPARE(hook.shown.size(), 3u);
    QCOMPARE(hook.shown[0].kind, MessageKind::Plain);
    QCOMPARE(hook.shown[0].caption, ownTitle());
    QCOMPARE(hook.shown[0].text, QString("Skarvel2 Tester V1\nSecond line"));
    QCOMPARE(hook.shown[1].kind, MessageKind::Error);
    QCOMPARE(hook.shown[1].caption, ownTitle());
    QCOMPARE(hook.shown[1].text, QString("Dateizugriff verweigert."));
    QCOMPARE(hook.shown[2].text, QString("Unable to open com port (win error code: 13)"));
    // The executable's own name, by the title rule.
    QCOMPARE(ownTitle(), QString("messages_tests"));
}

void MessagesTest::guardReportsErrors()
{
    RecordingHook hook;
    runGuarded([] { throw SerialError(OpenFailed, 2); });
    runGuarded([] { throw std::runtime_error("Versuch hinter dem Dateiende zu lesen"); });
    runGuarded([] { throw std::runtime_error("Ungültiger Dateiname"); });
    runGuarded([] { throw 42; });
    runGuarded(std::function<void()>());

    QCOMPARE(hook.shown.size(), 5u);
    for (const Shown &s : hook.shown) {
        QCOMPARE(s.kind, MessageKind::Error);
        QCOMPARE(s.caption, ownTitle());
    }
    // A serial error ends in ")", which the full-stop rule leaves alone.
    QCOMPARE(hook.shown[0].text, QString("Unable to open com port (win error code: 2)"));
    QCOMPARE(hook.shown[1].text, QString("Versuch hinter dem Dateiende zu lesen."));
    QCOMPARE(hook.shown[2].text, QStringLiteral("Ungültiger Dateiname."));
    QCOMPARE(hook.shown[3].text, QString::fromUtf8(UnknownErrorText) + ".");
    // An empty handler: the library's own error text, with the full stop.
    QCOMPARE(hook.shown[4].text, withFullStop(QString::fromUtf8(std::bad_function_call().what())));
}

void MessagesTest::guardLeavesQuietHandlersAlone()
{
    const RecordingHook hook;
    int runs = 0;
    runGuarded([&] { ++runs; });
    QCOMPARE(runs, 1);
    QVERIFY(hook.shown.empty());
}

void MessagesTest::guardSurvivesAFailingReport()
{
    int reports = 0;
    setMessageHook([&](MessageKind, const QString &, const QString &) {
        ++reports;
        throw std::runtime_error("the report broke");
    });
    runGuarded([] { throw std::runtime_error("first"); });
    setMessageHook({});
    QCOMPARE(reports, 1);
}

void MessagesTest::plainBoxIsPlain()
{
    bool checked = false;
    whenModalBoxShows(
        [&](QDialog *box) {
            QVERIFY(!box->findChild<QLabel *>("IconLabel"));
            QCOMPARE(box->windowTitle(), ownTitle());
            QLabel *label = textOf(box);
            QVERIFY(label);
            QCOMPARE(label->text(), QString("first line\nsecond <b>line</b>"));
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // A screen reader reads the box's text from its labels that
            // cannot take the focus (Orca 51 skips a focusable one).
            const QAccessibleInterface *text = QAccessible::queryAccessibleInterface(label);
            QVERIFY(text);
            QVERIFY(!text->state().focusable);
            QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            const QPushButton *ok = onlyButton(box);
            QVERIFY(ok);
            QCOMPARE(ok->text(), QString("OK"));
            QVERIFY(ok->isDefault());
            // Centred on its screen, frame included. Twice the offset, so
            // that an odd difference of sizes is still a whole number.
            QVERIFY(waitForFrame(box));
            QVERIFY2(QTest::qWaitFor([&] { return centred(box); }),
                     qPrintable(QStringLiteral("off centre by %1, %2 halves")
                                    .arg(offCentre(box).x())
                                    .arg(offCentre(box).y())));
            checked = true;
        },
        [](QDialog *box) { onlyButton(box)->click(); });
    showPlainMessage("first line\r\nsecond <b>line</b>");
    QVERIFY(checked);
}

void MessagesTest::plainBoxAnswersEnterAndEsc_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void MessagesTest::plainBoxAnswersEnterAndEsc()
{
    QFETCH(const int, key);
    bool seen = false;
    int answer = -1;
    whenModalBoxShows(
        [&](QDialog *box) {
            seen = true;
            QObject::connect(box, &QDialog::finished, box, [&answer](int result) { answer = result; });
        },
        [key](QDialog *box) { QTest::keyClick(box, Qt::Key(key)); });
    showPlainMessage("Press a key");
    QVERIFY(seen);
    // Both keys answer as "OK" does.
    QCOMPARE(answer, int(QDialog::Accepted));
}

void MessagesTest::plainBoxWrapsAtHalfTheScreen()
{
    QStringList words;
    for (int i = 0; i < 300; ++i)
        words << QStringLiteral("word%1").arg(i);
    const QString text = words.join(u' ') + QStringLiteral("\rand one more line");
    bool checked = false;
    whenModalBoxShows(
        [&](QDialog *box) {
            const QLabel *label = textOf(box);
            QVERIFY(label);
            const int half = box->screen()->geometry().width() / 2;
            const QFontMetrics metrics(label->font());
            const QStringList lines = label->text().split(u'\n');
            QVERIFY2(lines.size() > 3, qPrintable(label->text()));
            int widest = 0;
            for (const QString &line : lines) {
                QVERIFY2(metrics.horizontalAdvance(line) <= half, qPrintable(line));
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
            // Filled close to the width, and shown as broken here: the
            // label is wide enough for the widest line and breaks nothing.
            QVERIFY2(widest > half * 3 / 4, qPrintable(QString("%1 of %2").arg(widest).arg(half)));
            QVERIFY(!label->wordWrap());
            QVERIFY(label->contentsRect().width() >= widest);
            // The whole box on the screen.
            QVERIFY(box->screen()->geometry().contains(box->frameGeometry()));
            QCOMPARE(lines.last(), QString("and one more line"));
            // Every word kept whole and in order.
            QCOMPARE(label->text().split(QRegularExpression("\\s+")).mid(0, words.size()), words);
            qInfo("screen %d wide: %lld lines, the widest %d px", box->screen()->geometry().width(),
                  qlonglong(lines.size()), widest);
            checked = true;
        },
        [](QDialog *box) { box->accept(); });
    showPlainMessage(text);
    QVERIFY(checked);
}

void MessagesTest::errorBoxCarriesTheErrorIcon()
{
    bool checked = false;
    whenModalBoxShows(
        [&](QDialog *box) {
            auto *icon = box->findChild<QLabel *>("IconLabel");
            QVERIFY(icon);
            const QImage shown = icon->pixmap().toImage();
            const QStyle *style = box->style();
            const int extent = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
            const QImage critical = style->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, box)
                                        .pixmap(QSize(extent, extent), box->devicePixelRatio())
                                        .toImage();
            QVERIFY(!shown.isNull());
            QCOMPARE(shown, critical);
            QCOMPARE(box->windowTitle(), ownTitle());
            QCOMPARE(textOf(box)->text(), QString("Zu wenig Speicherplatz."));
            QCOMPARE(textOf(box)->textFormat(), Qt::PlainText);
            const QPushButton *ok = onlyButton(box);
            QVERIFY(ok);
            QCOMPARE(ok->text(), QString("OK"));
            QVERIFY(waitForFrame(box));
            QVERIFY(QTest::qWaitFor([&] { return centred(box); }));
            checked = true;
        },
        [](QDialog *box) { QTest::keyClick(box, Qt::Key_Escape); });
    runGuarded([] { throw std::runtime_error("Zu wenig Speicherplatz"); });
    QVERIFY(checked);
}

QTEST_MAIN(MessagesTest)
#include "messages_test.moc"
