#pragma once
// An X display that cannot be reached, told in one line.
//
// Qt's X platform, given a display it cannot connect to (none running under
// that name, or one this user may not use), warns on its logging category
// "qt.qpa.xcb" and then aborts with a core dump and a long text about
// platform plugins. While an UnreachableDisplayWatch lives, that warning
// goes to the watch's callback instead, which ends the program. The watch
// listens to Qt's own connection: a display that is there costs no second
// connection.

namespace skarvel {

class UnreachableDisplayWatch {
public:
    // Called with the display's name (DISPLAY, empty when unset); must not
    // return (std::_Exit, say): it runs inside the application object's
    // constructor, which cannot go on.
    using Unreachable = void (*)(const char *display);

    // Watches Qt's messages until destroyed; one watch at a time.
    explicit UnreachableDisplayWatch(Unreachable callback);
    ~UnreachableDisplayWatch();
    UnreachableDisplayWatch(const UnreachableDisplayWatch &) = delete;
    UnreachableDisplayWatch &operator=(const UnreachableDisplayWatch &) = delete;
};

} // namespace skarvel
