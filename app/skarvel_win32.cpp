// The tester's entry on Windows: the application, the one window, the
// message loop.

#include "Skarvel1.h"
#include "endsignals.h"
#include "outsideends.h"
#include "systemclock.h"

#include <QApplication>

#include <utility>

int main(int argc, char **argv)
{
    // First, before Qt starts: Ctrl+C, Ctrl+Break and the close of a console
    // that started the tester end it the way the close box does, read by
    // the message loop (OutsideEnds below).
    skarvel::EndingSignals endingSignals = skarvel::takeEndingSignals();
    // The tester reads no command line: Qt would otherwise take its own
    // options from it (-geometry, -qwindowtitle, -style, -platform, ...).
    static char fallbackName[] = "skarvel";
    char *arguments[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int argumentCount = 1;
    const QApplication application(argumentCount, arguments);
    // Windows has "MS Sans Serif"; the substitutes are for a system without it.
    skarvel::substituteLayoutFont();
    // The window's constructor reads the settings file and connects before
    // the window is shown; its destructor writes the settings file, before
    // the application is torn down.
    skarvel::OutsideEnds outsideEnds(std::move(endingSignals));
    // The clock the commands pause on.
    skarvel::SystemClock clock;
    skarvel::TTelvora window(clock);
    if (outsideEnds.requested())
        return 0;
    // A logoff or shutdown may end the process once the window has heard of
    // it: the settings are written and the port closed while it is told.
    outsideEnds.onAbruptEnd([&window] { window.shutDownWithoutDisplay(); });
    window.show();
    return application.exec();
}
