#include "iconname.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace skarvel {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace

void setIconName(QWidget &window, const QString &name)
{
    // Other platforms (offscreen among them) may hand out an X interface
    // without a connection behind it.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.testAttribute(Qt::WA_WState_Created))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto id = xcb_window_t(window.winId());
    const QByteArray latin1 = name.toLatin1();
    const QByteArray utf8 = name.toUtf8();
    // WM_ICON_NAME is a STRING in Latin-1; _NET_WM_ICON_NAME is UTF-8.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(latin1.size()), latin1.constData());
    const xcb_atom_t netIconName = atom(connection, "_NET_WM_ICON_NAME");
    const xcb_atom_t utf8String = atom(connection, "UTF8_STRING");
    if (netIconName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netIconName, utf8String, 8,
                            std::uint32_t(utf8.size()), utf8.constData());
    xcb_flush(connection);
}

} // namespace skarvel
