// skarvel-link's COM ports on Windows, which names its serial ports itself
// (comports.h): --list shows each COM port with what Windows knows of its
// device, from the registry and SetupAPI alone, and --bind and --unbind,
// which bind COM names on Linux, are usage errors.

#include "systemports.h"

#include "comports.h"

#include <cstdio>
#include <string>
#include <vector>

namespace skarvel::linkports {

const char *const UsageSynopsis = "       skarvel-link --list\n";
const char *const UsageOptions = "--list shows each COM port that Windows has, with what it knows of the\n"
                                 "device (USB vendor and product IDs, description); it opens no port.\n"
                                 "--bind and --unbind are Linux's: Windows names its COM ports itself.\n";
const char *const UsageExitStatus = "--list: 0.\n";
const char *const BindingRefusal =
    " is for Linux; Windows names its COM ports itself: see Device Manager, Ports (COM & LPT)";

namespace {

// Error numbers of Windows (winerror.h), which this file names without
// including the Windows headers.
constexpr int FileNotFound = 2;
constexpr int AccessDenied = 5;

std::string quoted(const std::string &label, const std::string &text)
{
    return text.empty() ? std::string() : "  " + label + " \"" + text + '"';
}

// --list: one line for each COM port, in the order of the numbers: the name
// (padded to five characters), the driver's device object ("-" when no
// started driver lists the port), then what Windows knows of the device.
// The fields are apart by two blanks or more, and the two leading ones hold
// none, as on Linux.
int listPorts()
{
    const std::vector<ComPortDevice> ports = comPortDevices();
    if (ports.empty())
        std::printf("No COM port: Windows lists none (see Device Manager, Ports (COM & LPT))\n");
    for (const ComPortDevice &port : ports) {
        std::string line = port.deviceObject.empty() ? "-" : port.deviceObject;
        if (!port.known) {
            line += "  Windows knows nothing of its device";
        } else {
            if (port.usb)
                line += "  usb " + port.usb->vendorId + ':' + port.usb->productId;
            line += quoted("description", port.description) + quoted("maker", port.manufacturer);
            if (!port.usb && !port.hardwareId.empty())
                line += "  hardware ID " + port.hardwareId;
        }
        if (port.deviceObject.empty())
            line += "  not started by its driver: see Device Manager";
        if (comNumber(port.name) > LastComPort)
            line += "  the tester's Setup offers COM1 to COM16: give it a lower number in Device Manager";
        std::printf("%-5s  %s\n", port.name.c_str(), line.c_str());
    }
    return 0;
}

} // namespace

int run(const PortCommand &)
{
    // --list is the one port command here: the command line refuses --bind
    // and --unbind (BindingRefusal).
    return listPorts();
}

std::string openFailureHint(int number, int error)
{
    const std::string name = comName(number);
    switch (error) {
    case FileNotFound:
        for (const ComPortDevice &port : comPortDevices())
            if (port.name == name && port.deviceObject.empty())
                return "Windows knows " + name
                       + " but has not started its driver: see Device Manager, Ports (COM & LPT).";
        return "Windows has no " + name
               + ": plug its adapter in, or see the COM ports that Windows has with 'skarvel-link --list'.";
    case AccessDenied:
        return "Another program holds " + name
               + " (a terminal program, another tester): Windows gives a COM port to one program at a time.";
    default: return {};
    }
}

} // namespace skarvel::linkports
