#include "messages.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace skarvel {

namespace {

MessageHook &messageHook()
{
    static MessageHook hook;
    return hook;
}

QString currentCaption()
{
    if (!QCoreApplication::instance())
        return {};
    return applicationTitle(QCoreApplication::applicationFilePath());
}

// Without a widget application there is nowhere to put a box (Qt would abort
// on creating one); the text goes to the standard error stream instead.
bool canShowBoxes()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void writeToStandardError(const QString &caption, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

QScreen *screenForBoxes()
{
    if (QWidget *active = QApplication::activeWindow())
        if (QScreen *screen = active->screen())
            return screen;
    return QGuiApplication::primaryScreen();
}

// The text goes to the hook where one is set, or to the standard error
// stream where no box can be shown. False: it is for a box.
bool deliveredWithoutBox(MessageKind kind, const QString &caption, const QString &shown)
{
    if (messageHook()) {
        messageHook()(kind, caption, shown);
        return true;
    }
    if (!canShowBoxes()) {
        writeToStandardError(caption, shown);
        return true;
    }
    return false;
}

// Both boxes: the program's caption, the icon, plain text (a "<" in a device
// or file text must not turn it into markup) and one "OK", answering both
// Enter and Esc. No parent: a parentless dialog is centred on the screen.
void setUpBox(QMessageBox &box, const QString &caption, QMessageBox::Icon icon)
{
    box.setWindowTitle(caption);
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
}

} // namespace

QString applicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // The first character stays as it is; one outside the basic plane takes
    // two UTF-16 units.
    const qsizetype first = name.size() > 1 && name.at(0).isHighSurrogate()
            && name.at(1).isLowSurrogate() ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString withFullStop(const QString &text)
{
    // The rule compares the last byte of the text. Every character outside
    // ASCII ends in a byte of 0x80 or more in UTF-8, so it sorts after "."
    // just as its code does; an ASCII character is its own byte.
    if (text.isEmpty() || text.back().unicode() <= u'.')
        return text;
    return text + u'.';
}

QString withLineFeeds(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

QString wrappedToWidth(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    const QStringList paragraphs = text.split(u'\n');
    for (const QString &paragraph : paragraphs) {
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            // The blank at which a line breaks belongs to neither line.
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines << part;
        }
        layout.endLayout();
    }
    return lines.join(u'\n');
}

void setMessageHook(MessageHook hook)
{
    messageHook() = std::move(hook);
}

void showPlainMessage(const QString &text)
{
    const QString caption = currentCaption();
    const QString shown = withLineFeeds(text);
    if (deliveredWithoutBox(MessageKind::Plain, caption, shown))
        return;

    QMessageBox box;
    setUpBox(box, caption, QMessageBox::NoIcon);
    box.ensurePolished();

    QLabel *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QScreen *screen = screenForBoxes();
    if (label && screen) {
        box.setText(shown);
        label->ensurePolished();
        const QString wrapped = wrappedToWidth(shown, label->font(), screen->geometry().width() / 2);
        box.setText(wrapped);
        // The box by itself wraps at a width of its own choosing; holding the
        // label at its widest line keeps the lines as broken here.
        int widest = 0;
        const QFontMetrics metrics(label->font());
        for (const QString &line : wrapped.split(u'\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        label->setMinimumWidth(widest + 2 * label->margin() + 2 * label->frameWidth());
    } else {
        box.setText(shown);
    }
    box.exec();
}

void reportError(const QString &text)
{
    const QString caption = currentCaption();
    const QString shown = withLineFeeds(withFullStop(text));
    if (deliveredWithoutBox(MessageKind::Error, caption, shown))
        return;

    QMessageBox box;
    setUpBox(box, caption, QMessageBox::Critical);
    box.setText(shown);
    box.exec();
}

void runGuarded(const std::function<void()> &handler)
{
    // An exception must not unwind through Qt's event dispatch, which is not
    // built for it: it ends here, in the report, and the program goes on.
    try {
        try {
            handler();
        } catch (const std::exception &error) {
            reportError(QString::fromUtf8(error.what()));
        } catch (...) {
            reportError(QString::fromUtf8(UnknownErrorText));
        }
    } catch (...) {
        // The report itself failed (out of memory, a hook that throws); the
        // terminal is all that is left.
        std::fputs("The error report failed.\n", stderr);
    }
}

} // namespace skarvel
