/*
 * Gives the tool bar widgets their accessible interfaces. Every constructor here asks for the same
 * factory to be installed, and Qt later calls it with a class name and an object when an interface
 * is wanted. The button alone has an interface class of its own, which adds its pressed state,
 * press action and shortcut to what QAccessibleWidget reports.
 */
#include "toolbar.h"

#include "accessiblefactory.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>

namespace skarvel {

namespace {

class AccessibleToolBarButton : public QAccessibleWidget {
public:
    explicit AccessibleToolBarButton(ToolBarButton *button)
        : QAccessibleWidget(button, QAccessible::PushButton)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Follows the button's down state, so it also shows during the animated click that
        // doAction() starts.
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press goes ahead of the inherited actions; a disabled button does not offer it.
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // Checked again because the button may have been disabled since the caller read the action
        // names.
        if (!widget()->isEnabled())
            return;
        // The click runs from the event loop after the call has returned.
        button()->animateClick();
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction() && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(actionName);
    }

private:
    ToolBarButton *button() const { return static_cast<ToolBarButton *>(widget()); }
};

QAccessibleInterface *toolBarAccessibility(const QString &className, QObject *object)
{
    // The meta-object's name includes the namespace, "skarvel::ToolBar", so both sides must come
    // from it.
    if (className == QLatin1String(ToolBar::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::ToolBar);
    if (className == QLatin1String(ToolBarButton::staticMetaObject.className()))
        return new AccessibleToolBarButton(static_cast<ToolBarButton *>(object));
    if (className == QLatin1String(ToolBarSeparator::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Separator);
    // Null tells Qt that this factory does not handle the class, and it looks further.
    return nullptr;
}

} // namespace

ToolBar::ToolBar(QWidget *parent) : QWidget(parent)
{
    installAccessibleFactoryOnce<toolBarAccessibility>();
}

ToolBarButton::ToolBarButton(QWidget *parent) : QToolButton(parent)
{
    installAccessibleFactoryOnce<toolBarAccessibility>();
}

ToolBarSeparator::ToolBarSeparator(QWidget *parent) : QFrame(parent)
{
    installAccessibleFactoryOnce<toolBarAccessibility>();
}

} // namespace skarvel
