#include "xdisplay.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace skarvel {

bool xDisplayReachable(std::string &displayName)
{
    const char *display = std::getenv("DISPLAY");
    displayName = display ? display : "";
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

} // namespace skarvel
