/*
 * Writes a window's icon name to the X server over Qt's own xcb connection. prepareIconName()
 * sends the atom requests and leaves their cookies in one static record; setIconName() collects
 * the replies if it still needs them, then writes the properties. The record is valid for one
 * connection and starts afresh when that changes.
 */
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

// _NET_WM_ICON_NAME and UTF8_STRING: asked for once, known from then on.
struct IconNameAtoms {
    xcb_connection_t *connection = nullptr;
    // True while the requests are out and their replies not yet taken; a cookie's reply can be
    // fetched only once.
    bool asked = false;
    xcb_intern_atom_cookie_t netIconNameCookie{};
    xcb_intern_atom_cookie_t utf8StringCookie{};
    xcb_atom_t netIconName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
};

IconNameAtoms &iconNameAtoms()
{
    static IconNameAtoms atoms;
    return atoms;
}

// Other platforms (offscreen among them) may hand out an X interface without
// a connection behind it.
xcb_connection_t *xConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_intern_atom_cookie_t askAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create a missing atom. The length leaves out the terminating null: 11
    // for "UTF8_STRING".
    return xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
}

xcb_atom_t atomFrom(xcb_connection_t *connection, xcb_intern_atom_cookie_t cookie)
{
    // Waits for the reply if it has not arrived. The caller owns it and must free it.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

// Both questions go out before either answer is awaited: one round trip at
// most, none when prepareIconName() asked long enough before.
void askAtoms(IconNameAtoms &atoms, xcb_connection_t *connection)
{
    atoms.connection = connection;
    atoms.netIconNameCookie = askAtom(connection, "_NET_WM_ICON_NAME");
    atoms.utf8StringCookie = askAtom(connection, "UTF8_STRING");
    atoms.asked = true;
    // Without the flush the requests could stay in xcb's output buffer, and asking early would
    // gain nothing.
    xcb_flush(connection);
}

void takeAtoms(IconNameAtoms &atoms)
{
    atoms.netIconName = atomFrom(atoms.connection, atoms.netIconNameCookie);
    atoms.utf8String = atomFrom(atoms.connection, atoms.utf8StringCookie);
    atoms.asked = false;
}

} // namespace

void prepareIconName()
{
    xcb_connection_t *connection = xConnection();
    IconNameAtoms &atoms = iconNameAtoms();
    // Asking again while replies are pending would overwrite their cookies, so a repeated call
    // does nothing.
    if (!connection || (atoms.connection == connection && (atoms.asked || atoms.netIconName != XCB_ATOM_NONE)))
        return;
    atoms = {};
    askAtoms(atoms, connection);
}

void setIconName(QWidget &window, const QString &name)
{
    // winId() below would otherwise create the native window as a side effect.
    if (!window.testAttribute(Qt::WA_WState_Created))
        return;
    xcb_connection_t *connection = xConnection();
    if (!connection)
        return;
    IconNameAtoms &atoms = iconNameAtoms();
    if (atoms.connection != connection)
        atoms = {};
    // One missing atom is enough to ask for both again, so a failed request is retried at the next
    // call.
    if (atoms.netIconName == XCB_ATOM_NONE || atoms.utf8String == XCB_ATOM_NONE) {
        if (!atoms.asked)
            askAtoms(atoms, connection);
        takeAtoms(atoms);
    }
    const auto id = xcb_window_t(window.winId());
    // Each property needs its own byte count: "é" is one byte in Latin-1 and two in UTF-8.
    const QByteArray latin1 = name.toLatin1();
    const QByteArray utf8 = name.toUtf8();
    // WM_ICON_NAME is a STRING in Latin-1; _NET_WM_ICON_NAME is UTF-8.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(latin1.size()), latin1.constData());
    // If an atom could not be had, the Latin-1 name alone is set.
    if (atoms.netIconName != XCB_ATOM_NONE && atoms.utf8String != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms.netIconName, atoms.utf8String, 8,
                            std::uint32_t(utf8.size()), utf8.constData());
    xcb_flush(connection);
}

} // namespace skarvel
