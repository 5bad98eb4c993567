/*
 * Puts a message handler in front of the current one while a watch object lives, and turns Qt's
 * warning about an unreachable display into a callback. Other messages pass on to the previous
 * handler.
 */
#include "xdisplay.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace skarvel {

namespace {

// Kept outside the class because Qt's handler is a plain function pointer and carries no object.
UnreachableDisplayWatch::Unreachable unreachable = nullptr;
QtMessageHandler previous = nullptr;

// Qt 6.4 to 6.11 all say it so: "could not connect to display :9".
bool isUnreachableDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return type == QtWarningMsg && context.category && std::strcmp(context.category, "qt.qpa.xcb") == 0
           && message.startsWith(QLatin1String("could not connect to display"));
}

void watch(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (unreachable && isUnreachableDisplay(type, context, message)) {
        const char *display = std::getenv("DISPLAY");
        unreachable(display ? display : "");
        std::abort(); // a callback that returned
    }
    previous(type, context, message);
}

} // namespace

UnreachableDisplayWatch::UnreachableDisplayWatch(Unreachable callback)
{
    // Set before the handler goes in, so the first message already finds it.
    unreachable = callback;
    previous = qInstallMessageHandler(watch);
}

UnreachableDisplayWatch::~UnreachableDisplayWatch()
{
    qInstallMessageHandler(previous);
    unreachable = nullptr;
}

} // namespace skarvel
