// The tester's entry: the application, the one window, the message loop.

#include "Skarvel1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    // Someone who picked a platform plugin (offscreen, vnc, ...) knows what
    // they are doing; otherwise Qt needs an X or a Wayland display.
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char **argv)
{
    if (!hasDisplay()) {
        // Without this, Qt aborts with a long message about platform plugins.
        std::fprintf(stderr,
                     "skarvel: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or on a virtual one: xvfb-run skarvel\n");
        return 1;
    }
    QApplication application(argc, argv);
    // The window's constructor reads the settings file and connects before
    // the window is shown; its destructor writes the settings file, before
    // the application is torn down.
    skarvel::TTelvora window;
    window.show();
    return application.exec();
}
