#include "statusbar.h"

#include "accessiblefactory.h"
#include "readonlytext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QMetaObject>

namespace skarvel {

namespace {

// A panel: its text as the name and through the text interface.
class AccessibleStatusPanel : public AccessibleReadOnlyTextWidget {
public:
    explicit AccessibleStatusPanel(StatusPanel *panel)
        : AccessibleReadOnlyTextWidget(panel, panel->kind() == StatusPanel::Kind::Announcing
                                           ? QAccessible::Notification
                                           : QAccessible::StaticText)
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
    const QString old = QLabel::text();
    setText(text);
    if (kind_ == Kind::Announcing)
        news_ = true;
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent update(this, 0, old, text);
        QAccessible::updateAccessibility(&update);
    }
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
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace skarvel
