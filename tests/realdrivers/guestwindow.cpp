// The tester's window in the real-driver guest, driven line by line from
// standard input, so that a script can pull the USB adapter or look at the
// modem lines between two steps. Runs on any Qt platform (offscreen in the
// guest); boxes are printed instead of shown.
//
//   start            create the window: it connects and identifies
//   click NAME       click the control NAME (Button1 ... Button8, ToolButton3)
//   setup FLOW       Setup dialog: flow control FLOW ("Hardware", "None"), OK
//   choose LIST TEXT Setup dialog: TEXT in the list named LIST ("BaudRate",
//                    "Parity", ...), OK
//   ports            Setup dialog: print its port list, Cancel
//   lines            the modem lines of the tester's own descriptor (TIOCMGET)
//   quit             close the window if there is one (the settings file is
//                    written) and end
//   held COMn clear  without a window: open COMn with RTS/CTS flow control,
//   held COMn keep   write 0x0e 0x05 while CTS holds them in the driver's
//                    output queue, clear both buffers (or not), drop the flow
//                    control, so the driver sends whatever is left, and close
//
// Every step prints what it saw, then "done".
#include "Skarvel1.h"

#include "messages.h"
#include "serialport.h"
#include "setupdialog.h"
#include "systemclock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

using skarvel::TTelvora;

namespace {

void say(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void printControls(const TTelvora &window)
{
    int enabled = 0;
    for (int i = 1; i <= 8; ++i)
        enabled += window.findChild<QPushButton *>(QString("Button%1").arg(i))->isEnabled() ? 1 : 0;
    say(QString("controls connect=%1 commands=%2")
            .arg(window.findChild<QToolButton *>("ToolButton3")->isEnabled() ? "on" : "off",
                 enabled == 8   ? "on"
                 : enabled == 0 ? "off"
                                : "mixed"));
    say("status " + window.findChild<QLabel *>("StatusBar1Panel1")->text());
    say(QString("connected %1").arg(window.comPort().connected() ? "yes" : "no"));
}

// The descriptor this process holds on the port's device, found by name: the
// window does not hand it out, and opening the device again would raise DTR
// and RTS.
int portDescriptor(const TTelvora &window)
{
    char *device = realpath(window.comPort().devicePath().c_str(), nullptr);
    if (!device)
        return -1;
    int found = -1;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(fds)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (std::string(target) == device)
                found = std::atoi(entry->d_name);
        }
        closedir(fds);
    }
    std::free(device);
    return found;
}

// Runs the Setup dialog that ToolButton6 opens, lets act fill it in, and
// returns once it is closed.
void withSetupDialog(TTelvora &window, const std::function<void(skarvel::SetupDialog &)> &act)
{
    bool seen = false;
    QTimer::singleShot(0, &window, [&] {
        auto *dialog = qobject_cast<skarvel::SetupDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        act(*dialog);
    });
    window.findChild<QToolButton *>("ToolButton6")->click();
    if (!seen)
        say("no Setup dialog");
}

} // namespace

int main(int argc, char **argv)
{
    const QApplication application(argc, argv);
    skarvel::substituteLayoutFont();
    skarvel::setMessageHook([](skarvel::MessageKind kind, const QString &, const QString &text) {
        say(QString(kind == skarvel::MessageKind::Error ? "box error: " : "box plain: ") + text);
    });
    skarvel::SystemClock clock;
    std::unique_ptr<TTelvora> window;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string command = line.substr(0, line.find(' '));
        const QString argument = line.find(' ') == std::string::npos
                                     ? QString()
                                     : QString::fromStdString(line.substr(line.find(' ') + 1));
        if (command == "held") {
            const QStringList words = argument.split(' ');
            skarvel::SerialPort port;
            skarvel::SerialSettings settings;
            settings.port = words.value(0).toStdString();
            settings.flowControl.controlRts = skarvel::RtsControl::Handshake;
            settings.flowControl.outCtsFlow = true;
            try {
                port.setSettings(settings);
                port.open();
                const std::uint8_t bytes[] = {0x0e, 0x05};
                say(QString("wrote %1").arg(port.write(bytes, sizeof bytes)));
                if (words.value(1) == "clear")
                    port.clearBuffers();
                settings.flowControl = skarvel::FlowControl{};
                port.setSettings(settings);
                usleep(500000); // time for the driver to send what it still holds
                port.close();
            } catch (const std::exception &e) {
                say(QString("error ") + e.what());
            }
        } else if (command == "quit") {
            // With a window or without one (after "held" alone): the script
            // waits for this process to end before it starts the next.
            window.reset();
            say("done");
            return 0;
        } else if (command == "start") {
            window = std::make_unique<TTelvora>(clock);
            window->show();
            printControls(*window);
        } else if (!window) {
            say("no window yet");
        } else if (command == "click") {
            auto *button = window->findChild<QAbstractButton *>(argument);
            if (button)
                button->click();
            else
                say("no control " + argument);
            printControls(*window);
        } else if (command == "setup") {
            withSetupDialog(*window, [&](skarvel::SetupDialog &dialog) {
                auto *flow = dialog.findChild<QComboBox *>("FlowControlCombo");
                flow->setCurrentIndex(flow->findText(argument));
                dialog.findChild<QPushButton *>("OkButton")->click();
            });
            printControls(*window);
        } else if (command == "choose") {
            const QString list = argument.section(' ', 0, 0);
            const QString text = argument.section(' ', 1);
            withSetupDialog(*window, [&](skarvel::SetupDialog &dialog) {
                auto *combo = dialog.findChild<QComboBox *>(list + "Combo");
                if (!combo || combo->findText(text) < 0)
                    say("no entry " + text + " in " + list);
                else
                    combo->setCurrentIndex(combo->findText(text));
                dialog.findChild<QPushButton *>("OkButton")->click();
            });
            printControls(*window);
        } else if (command == "ports") {
            withSetupDialog(*window, [&](skarvel::SetupDialog &dialog) {
                auto *ports = dialog.findChild<QComboBox *>("PortCombo");
                QStringList names;
                for (int i = 0; i < ports->count(); ++i)
                    names << ports->itemText(i);
                say("ports " + names.join(' '));
                dialog.findChild<QPushButton *>("CancelButton")->click();
            });
        } else if (command == "lines") {
            const int fd = portDescriptor(*window);
            int lines = 0;
            if (fd < 0 || ioctl(fd, TIOCMGET, &lines) != 0)
                say("lines unknown");
            else
                say(QString("lines DTR=%1 RTS=%2")
                        .arg(lines & TIOCM_DTR ? "on" : "off", lines & TIOCM_RTS ? "on" : "off"));
        } else {
            say("unknown step " + QString::fromStdString(line));
        }
        QCoreApplication::processEvents();
        say("done");
    }
    return 0;
}
