#include "messages.h"

#include "accessiblefactory.h"
#include "placement.h"
#include "programtitle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>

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
    return programTitle();
}

QScreen *screenForBoxes()
{
    if (const QWidget *active = QApplication::activeWindow(); active && active->screen())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

// Both boxes: the program's caption, the error icon or none, the text as
// plain text (a "<" in a device or file text must not turn it into markup),
// broken into lines once, at half the screen's width, and one "OK" that
// answers Enter, Esc and the close box alike. Centred on the screen, frame
// included. A screen reader meets the error report as an alert and the plain
// box as a dialog; it reads the text from the label.
class MessageBox : public QDialog {
    Q_OBJECT
public:
    MessageBox(MessageKind kind, const QString &caption, const QString &text) : kind_(kind)
    {
        installMessageBoxAccessibility();
        setObjectName(kind == MessageKind::Error ? "ErrorReport" : "PlainMessage");
        setWindowTitle(caption);
        setModal(true);
        QScreen *screen = screenForBoxes();
        if (screen)
            setScreen(screen);

        auto *layout = new QGridLayout(this);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        int column = 0;
        if (kind == MessageKind::Error) {
            auto *icon = new QLabel(this);
            icon->setObjectName("IconLabel");
            const int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
            icon->setPixmap(style()
                                ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                                .pixmap(QSize(extent, extent), devicePixelRatio()));
            icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
            layout->addWidget(icon, 0, column++);
        }

        auto *label = new QLabel(this);
        label->setObjectName("TextLabel");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Selectable by the mouse, but never the focus: a screen reader reads
        // a box's text from the labels that cannot take the focus (Orca 51
        // leaves out a focusable one, taking it for a control it will read
        // when it is focused, which the keyboard never does here). The focus
        // stays on "OK".
        label->setFocusPolicy(Qt::NoFocus);
        label->ensurePolished();
        const int width = screen ? screen->geometry().width() / 2 : 640;
        label->setText(wrappedToWidth(text, label->font(), width));
        layout->addWidget(label, 0, column);

        auto *buttons = new QDialogButtonBox(this);
        QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName("OkButton");
        ok->setDefault(true);
        ok->setFocus();
        buttons->setCenterButtons(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        layout->addWidget(buttons, 1, 0, 1, column + 1);

        adjustSize();
        placeFrame(*this, centredIn);
    }

    MessageKind kind() const { return kind_; }

    // Esc and the close box answer as "OK" does.
    void reject() override { accept(); }

private:
    static void installMessageBoxAccessibility();

    MessageKind kind_;
};

QAccessibleInterface *messageBoxAccessibility(const QString &className, QObject *object)
{
    if (className != QLatin1String(MessageBox::staticMetaObject.className()))
        return nullptr;
    auto *box = static_cast<MessageBox *>(object);
    return new QAccessibleWidget(box, box->kind() == MessageKind::Error ? QAccessible::AlertMessage
                                                                        : QAccessible::Dialog);
}

void MessageBox::installMessageBoxAccessibility()
{
    installAccessibleFactoryOnce<messageBoxAccessibility>();
}

namespace {

// The text goes to the hook where one is set. False: it is for a box.
bool deliveredToHook(MessageKind kind, const QString &caption, const QString &shown)
{
    if (!messageHook())
        return false;
    messageHook()(kind, caption, shown);
    return true;
}

void showBox(MessageKind kind, const QString &shown)
{
    const QString caption = currentCaption();
    if (deliveredToHook(kind, caption, shown))
        return;
    MessageBox box(kind, caption, shown);
    box.exec();
}

} // namespace

QString programTitle()
{
    return applicationTitle(
        QString::fromStdString(titleSourcePath(QCoreApplication::applicationFilePath().toStdString())));
}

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
    const qsizetype first =
        name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate() ? 2 : 1;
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
    showBox(MessageKind::Plain, withLineFeeds(text));
}

void reportError(const QString &text)
{
    showBox(MessageKind::Error, withLineFeeds(withFullStop(text)));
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

#include "messages.moc"
