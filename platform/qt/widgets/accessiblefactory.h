#pragma once
// Qt asks its accessibility factories for the interface of every widget a
// screen reader meets. Each of ours is installed once, when the first widget
// that needs it is made.

#include <QAccessible>

namespace skarvel {

template <QAccessible::InterfaceFactory factory>
void installAccessibleFactoryOnce()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace skarvel
