#include "statusbar.h"

#include "accessiblefactory.h"
#include "readonlytext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QMetaObject>

namespace skarvel {

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Qt 6.8 announces a text without a widget to carry it: both panels are
// plain text in the status bar.
QAccessible::Role panelRole(StatusPanel::Kind)
{
    return QAccessible::StaticText;
}
#else
// Qt before 6.8 has no announcement. A notification is what screen readers
// present of their own accord when it shows itself, so the panel with the
// news is one, and shows itself again for each new text.
QAccessible::Role panelRole(StatusPanel::Kind kind)
{
    return kind == StatusPanel::Kind::Announcing ? QAccessible::Notification : QAccessible::StaticText;
}
#endif

// A panel: its text as the name and through the text interface.
class AccessibleStatusPanel : public AccessibleReadOnlyTextWidget {
public:
    explicit AccessibleStatusPanel(StatusPanel *panel)
        : AccessibleReadOnlyTextWidget(panel, panelRole(panel->kind()))
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QString wholeText() const override { return panel()->text(); }

private:
    StatusPanel *panel() const { return static_cast<StatusPanel *>(widget()); }
};

QAccessibleInterface *statusBarAccessibility(const QString &className, QObject *object)
{
    if (className == QLatin1String(StatusBar::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::StatusBar);
    if (className == QLatin1String(StatusPanel::staticMetaObject.className()))
        return new AccessibleStatusPanel(static_cast<StatusPanel *>(object));
    return nullptr;
}

} // namespace

StatusBar::StatusBar(QWidget *parent) : QWidget(parent)
{
    installAccessibleFactoryOnce<statusBarAccessibility>();
}

StatusPanel::StatusPanel(Kind kind, QWidget *parent) : QLabel(parent), kind_(kind)
{
    installAccessibleFactoryOnce<statusBarAccessibility>();
}

void StatusPanel::setStatusText(const QString &text)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // The notification's new text, for the screen reader that reads it out
    // when the panel shows itself again.
    const QString old = QLabel::text();
#endif
    setText(text);
    if (kind_ == Kind::Announcing)
        news_ = true;
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent update(this, 0, old, text);
        QAccessible::updateAccessibility(&update);
    }
#endif
    announceLater();
}

bool StatusPanel::event(QEvent *event)
{
    // The window passes its activation on to its children.
    if (event->type() == QEvent::WindowActivate)
        announceLater();
    return QLabel::event(event);
}

void StatusPanel::announceLater()
{
    if (!news_ || announcementQueued_ || !isActiveWindow())
        return;
    announcementQueued_ = true;
    QMetaObject::invokeMethod(this, &StatusPanel::announce, Qt::QueuedConnection);
}

void StatusPanel::announce()
{
    announcementQueued_ = false;
    if (!news_ || !isVisible())
        return;
    news_ = false;
    if (text().isEmpty() || !QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Polite: after what the screen reader is saying, not instead of it.
    QAccessibleAnnouncementEvent announcement(this, text());
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
#else
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}

} // namespace skarvel
