// The tester's entry: the application, the one window, the message loop.

#include "Skarvel1.h"
#include "destroyedwindow.h"
#include "endsignals.h"
#include "outsideends.h"
#include "systemclock.h"
#include "xdisplay.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <stdlib.h>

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

// Under a Wayland session with XWayland, a Wayland-native Qt ignores the
// window's position and the centring of the boxes. When an X display is
// there and nobody chose a platform, the window goes to X.
void preferX11()
{
    const char *chosen = std::getenv("QT_QPA_PLATFORM");
    const char *display = std::getenv("DISPLAY");
    if ((chosen && *chosen) || !display || !*display)
        return;
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", wayland && *wayland ? "xcb;wayland" : "xcb", 1);
}

} // namespace

int main(int argc, char **argv)
{
    // First, before Qt starts any thread: SIGTERM, SIGINT and SIGHUP end the
    // program the way the close box does, from the first box on, and are
    // read by the message loop (OutsideEnds below).
    skarvel::UniqueFd endingSignals = skarvel::takeEndingSignals();
    if (!hasDisplay()) {
        // Without this, Qt aborts with a long message about platform plugins.
        std::fprintf(stderr, "skarvel: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                             "Start it from a desktop session, or on a virtual one: xvfb-run skarvel\n");
        return 1;
    }
    preferX11();
    // The tester reads no command line: Qt would otherwise take its own
    // options from it (-geometry, -qwindowtitle, -style, -platform, ...).
    static char fallbackName[] = "skarvel";
    char *arguments[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int argumentCount = 1;
    std::optional<skarvel::UnreachableDisplayWatch> unreachableDisplay;
    if (const char *platform = std::getenv("QT_QPA_PLATFORM"); platform && std::string(platform) == "xcb") {
        // An X display that is set but cannot be reached makes Qt abort
        // with a core dump and its plugin text. (With Wayland to fall back
        // on, Qt goes on to it.)
        unreachableDisplay.emplace([](const char *display) {
            std::fprintf(
                stderr, "skarvel: cannot connect to the X display \"%s\" (is it running, and may this user use it?)\n",
                display);
            // Inside the application object's constructor: nothing can be
            // torn down from here, and there is nothing of ours to save.
            std::_Exit(1);
        });
    }
    const QApplication application(argumentCount, arguments);
    unreachableDisplay.reset();
    skarvel::substituteLayoutFont();
    // The window's constructor reads the settings file and connects before
    // the window is shown; its destructor writes the settings file, before
    // the application is torn down.
    // The signals and the window destroyed from outside end the program the
    // way the close box does.
    skarvel::OutsideEnds outsideEnds(std::move(endingSignals));
    skarvel::DestroyedWindowFilter destroyedWindow([&outsideEnds] { outsideEnds.end(); });
    // The clock the commands pause on, made on the window's thread: its
    // fine timer slack sharpens that thread's port reads too.
    skarvel::SystemClock clock;
    skarvel::TTelvora window(clock);
    if (outsideEnds.requested())
        return 0;
    destroyedWindow.watch(window);
    outsideEnds.onAbruptEnd([&window] { window.shutDownWithoutDisplay(); });
    window.show();
    return application.exec();
}
