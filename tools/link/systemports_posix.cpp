// skarvel-link's COM ports on Linux: COMn is a link in the port link folder
// (comports.h) or /dev/ttyS<n-1>. --list shows where COM1 to COM16 lead and
// the serial devices that none reaches, from sysfs and /dev alone; --bind
// links COMn to a device by its stable name, --unbind removes the link.

#include "systemports.h"

#include "comports.h"
#include "portlock.h"
#include "serialdevices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace skarvel::linkports {

// Carries out the three port commands and explains failed opens. run() hands a parsed command to
// listPorts, bindPort or unbindPort, which print the result and return the exit status.
// openFailureHint stands apart from them: it takes the error number of an open that failed and
// looks for its cause. No state is kept between calls, so links and devices are looked up afresh
// each time. Results go to standard output, refusals and warnings to standard error.
const char *const UsageSynopsis = "       skarvel-link --list\n"
                                  "       skarvel-link --bind N DEVICE [--force]\n"
                                  "       skarvel-link --unbind N\n";
const char *const UsageOptions =
    "--list shows the device that each of COM1 to COM16 reaches, and the serial\n"
    "devices that none reaches, each with its stable name; it opens no device.\n"
    "--bind links COMn to DEVICE by its /dev/serial/by-id name, else by-path,\n"
    "else the device itself; --force replaces a link that is there.\n"
    "--unbind removes the link of COMn: it is /dev/ttyS<n-1> again.\n";
const char *const UsageExitStatus = "--bind and --unbind: 0 done, 1 refused (nothing changed); --list: 0.\n";
// Null because binding works on Linux; the Windows counterpart holds a text here. Whoever prints
// it has to test for null first.
const char *const BindingRefusal = nullptr;

namespace {

void complain(const std::string &text)
{
    std::fprintf(stderr, "skarvel-link: %s\n", text.c_str());
}

// Why this user may not open a device, and what to do about it.
std::string accessReason(const DeviceAccess &access)
{
    // A process gets its groups at login, so a user can be listed in the group while this process
    // still lacks it. This test has to come before the next one, which would also match and advise
    // an adduser that is already done.
    if (access.groupMayOpen && !access.inGroup && access.listedInGroup)
        return "you joined group " + access.group + " after you logged in: log in again";
    if (access.groupMayOpen && !access.inGroup)
        return "group " + access.group + " may open it; join it with 'sudo adduser " + access.user + " "
               + access.group + "' and log in again";
    // Reached when the group may not open the device either, or when this user is in the group and
    // is kept out all the same. The mode is printed in octal with leading zeros, so 0620 reads as
    // "0620"; snprintf cuts off whatever would not fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", access.mode);
    return "it belongs to " + access.owner + ", group " + access.group + ", mode " + mode;
}

std::string usbText(const UsbIdentity &usb)
{
    // The two IDs are printed in any case, the three strings only when the device supplies them.
    // Two blanks before each part keep the fields of a --list line apart.
    std::string text = "usb " + usb.vendorId + ':' + usb.productId;
    if (!usb.manufacturer.empty())
        text += "  maker \"" + usb.manufacturer + '"';
    if (!usb.product.empty())
        text += "  product \"" + usb.product + '"';
    if (!usb.serial.empty())
        text += "  serial \"" + usb.serial + '"';
    return text;
}

// The device's file after every link, to tell whether two names lead to the
// same device.
std::string realFile(const std::string &path)
{
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so a missing
    // device still gives a comparable path. With the error code it reports a failed lookup without
    // throwing, and the path then stands as it was given.
    const std::string real = std::filesystem::weakly_canonical(path, ec).string();
    return ec ? path : real;
}

// What a device is, in words: the kind, then what keeps this user out.
std::string stateText(const std::string &device, DeviceKind kind, const std::vector<SerialDevice> &devices)
{
    std::string text;
    // The kinds that return here need no word on access rights. Only a pseudo-terminal and a
    // serial port go on to the check below.
    switch (kind) {
    case DeviceKind::Missing: return "nothing there";
    case DeviceKind::Unreachable: return "cannot be looked at";
    case DeviceKind::EmptyUartSlot: return "no UART behind it";
    case DeviceKind::Console: return "the kernel's console, no port for the programmer";
    case DeviceKind::NotSerialPort: return "not a serial port";
    case DeviceKind::PseudoTerminal: text = "a pseudo-terminal"; break;
    case DeviceKind::SerialPort:
        text = "a serial port";
        // Both sides go through realFile because the device may be given by a stable name while
        // the list holds its node. A port without USB data stays plain "a serial port".
        for (const SerialDevice &d : devices)
            if (d.usb && realFile(d.node) == realFile(device))
                text += ", " + usbText(*d.usb);
        break;
    }
    if (const auto access = deviceAccess(device); access && !access->mayOpen)
        text += "; you may not open it: " + accessReason(*access);
    return text;
}

// --list: COM1 to COM16, one line each: the name (padded to five
// characters), the device it reaches, then how and what is there. Then one
// line for each serial device that none reaches: its stable name (or its
// node when it has none), its node, and what sysfs says of it. The fields
// are apart by two blanks or more, and the two leading ones hold none, so
// that a script takes them with awk '{print $1, $2}'.
int listPorts()
{
    const std::vector<SerialDevice> devices = serialDevices();
    std::set<std::string> reached;
    for (int n = FirstComPort; n <= LastComPort; ++n) {
        const std::string name = comName(n);
        int error = 0;
        const std::string device = resolvePortName(name, error);
        struct stat st = {};
        // lstat looks at the link itself, so a link whose device is unplugged still counts as a
        // link. stat would follow it and fail.
        const bool linked = lstat(portLinkPath(n).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        // The "-" keeps the second field in place for scripts. Nothing is added to the reached
        // set, so a device behind such a link can appear in the second part as unreached.
        if (error != 0) {
            std::printf("%-5s  -  link %s cannot be looked at: %s\n", name.c_str(), portLinkPath(n).c_str(),
                        std::strerror(error));
            continue;
        }
        const DeviceKind kind = deviceKind(device);
        std::string how = linked ? "link" : "no link";
        const std::string real = realFile(device);
        // For example, a link to a by-id name that leads to /dev/ttyUSB0 prints "link, to
        // /dev/ttyUSB0", while a plain /dev/ttyS0 prints just "no link".
        if (real != device && kind != DeviceKind::Missing)
            how += ", to " + real;
        std::printf("%-5s  %s  %s: %s\n", name.c_str(), device.c_str(), how.c_str(),
                    stateText(device, kind, devices).c_str());
        // The resolved path is stored, not the name, so the search below finds the device
        // whichever of its names the link uses.
        reached.insert(real);
    }

    // These pointers lead into devices, which must not change while they are in use.
    std::vector<const SerialDevice *> unreached;
    for (const SerialDevice &d : devices)
        if (!reached.count(realFile(d.node)))
            unreached.push_back(&d);
    std::printf("\nSerial devices that no COM name reaches:%s\n", unreached.empty() ? " none" : "");
    for (const SerialDevice *device : unreached) {
        const SerialDevice &d = *device;
        // A device without a stable name prints its node twice, so that the second field is the
        // node on every line of this part.
        std::string line = (d.stableName.empty() ? d.node : d.stableName) + "  " + d.node;
        if (d.usb)
            line += "  " + usbText(*d.usb);
        if (d.stableName.empty())
            line += "  (no stable name: the node's name can change)";
        if (d.console)
            line += "  the kernel's console, no port for the programmer";
        else if (const auto access = deviceAccess(d.node); access && !access->mayOpen)
            line += "  you may not open it: " + accessReason(*access);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// bindComPort decides and does the work; this turns its outcome into words and an exit status.
// Bound and AlreadyBound give 0, so repeating a command that succeeded is no error. The other
// outcomes complain and end in the 1 below.
int bindPort(int number, const std::string &device, bool force)
{
    const BindResult result = bindComPort(number, device, force);
    const std::string name = comName(number);
    using Outcome = BindResult::Outcome;
    switch (result.outcome) {
    case Outcome::Bound:
    case Outcome::AlreadyBound:
        // Only a warning: the link was made and the status stays 0. A node such as /dev/ttyUSB0
        // may be /dev/ttyUSB1 after the adapter is plugged in again, and the link would then miss
        // it.
        if (result.nodeItself && result.outcome == Outcome::Bound)
            complain("warning: no name under /dev/serial/by-id or by-path leads to " + result.target
                     + ", so the link names the device itself, whose name can change");
        std::printf("%s is %s (link %s)%s\n", name.c_str(), result.target.c_str(), result.link.c_str(),
                    result.outcome == Outcome::AlreadyBound ? ", as it was" : "");
        return 0;
    case Outcome::Missing:
        complain("nothing is at " + device + "; 'skarvel-link --list' shows the serial devices");
        break;
    case Outcome::Console: complain(device + " is the kernel's console, no port for the programmer"); break;
    case Outcome::NotSerialPort:
        complain(device
                 + (result.kind == DeviceKind::EmptyUartSlot ? " has no UART behind it"
                    : result.kind == DeviceKind::Unreachable ? " cannot be looked at"
                                                             : " is not a serial port"));
        break;
    case Outcome::LinkExists:
        // Here the target is what the present link points to, not the device that was asked for.
        complain(name + " is bound to " + result.target + " already; --force replaces the link");
        break;
    case Outcome::NotALink: complain(result.link + " is not a symbolic link; not touching it"); break;
    case Outcome::Failed: complain("cannot write " + result.link + ": " + std::strerror(result.error)); break;
    }
    return 1;
}

int unbindPort(int number)
{
    const UnbindResult result = unbindComPort(number);
    const std::string name = comName(number);
    // Port numbers start at 1 and ttyS numbers at 0, so COM3 falls back to /dev/ttyS2.
    const std::string fallback = "/dev/ttyS" + std::to_string(number - 1);
    using Outcome = UnbindResult::Outcome;
    switch (result.outcome) {
    case Outcome::Removed:
        std::printf("%s is %s again (link to %s removed)\n", name.c_str(), fallback.c_str(),
                    result.target.c_str());
        return 0;
    // Having no link is already the state asked for, so this counts as done and returns 0.
    case Outcome::NotBound:
        std::printf("%s is %s (no link to remove)\n", name.c_str(), fallback.c_str());
        return 0;
    case Outcome::NotALink: complain(result.link + " is not a symbolic link; not touching it"); break;
    case Outcome::Failed:
        complain("cannot remove " + result.link + ": " + std::strerror(result.error));
        break;
    }
    return 1;
}

} // namespace

int run(const PortCommand &command)
{
    switch (command.kind) {
    case PortCommand::Kind::List: return listPorts();
    case PortCommand::Kind::Bind: return bindPort(command.number, command.device, command.force);
    case PortCommand::Kind::Unbind: return unbindPort(command.number);
    }
    // Reached only by a kind that no case names, which counts as refused.
    return 1;
}

// Returns an empty string when it has nothing to add to the plain error. It looks at the port
// after the failure, so it describes the state now, which may have changed since the open.
std::string openFailureHint(int number, int error)
{
    const std::string name = comName(number);
    // Kept apart from the error parameter: this one tells of following the link, the other of
    // opening the device.
    int linkError = 0;
    const std::string device = resolvePortName(name, linkError);
    struct stat st = {};
    const bool linked = lstat(portLinkPath(number).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const std::string bind = "'skarvel-link --bind " + std::to_string(number) + " DEVICE'";
    switch (error) {
    case ENOENT:
        // The same error calls for different advice: with a link the adapter is probably
        // unplugged, without one the name was never bound.
        if (linked)
            return "Nothing is at " + device + ", where "
                   + name + "'s link points: plug its adapter in, or see the serial devices with 'skarvel-link --list' and bind one with "
                   + bind + ".";
        return "Nothing is at " + device + ", and no link binds " + name
               + ": 'skarvel-link --list' shows the serial devices, " + bind + " binds one.";
    case EACCES:
        // Comes before the device check, because here the obstacle is the link folder and advice
        // about the device's group would not help.
        if (linkError == EACCES)
            return "You may not read the port links in " + portLinkFolder() + ": 'chmod u+rx' that folder.";
        if (const auto access = deviceAccess(device); access && !access->mayOpen)
            return "You may not open " + device + ": " + accessReason(*access) + ".";
        return {};
    case EAGAIN: // another program's flock on the device
    case EBUSY: {
        // Asked before the lock file, since no other program has to be found when the kernel
        // itself uses the device.
        if (deviceKind(device) == DeviceKind::Console)
            return device + " is the kernel's console, which is never opened as a port: bind the programmer's adapter with "
                   + bind + ".";
        const std::string lockPath = PortLock().lockPathFor(device);
        const int pid = lockPath.empty() ? NoLockFile : readLockFile(lockPath);
        // The process ID in a lock file counts only while that process runs. If its name cannot be
        // found, the message gives the number alone.
        if (pid > 0 && isRunningProcess(pid)) {
            const std::string process = processName(pid);
            return "Process " + std::to_string(pid) + (process.empty() ? "" : " (" + process + ")")
                   + " holds the port: its lock file " + lockPath + " names it.";
        }
        if (pid == ForeignLockFile)
            return lockPath + " is no lock file that a program writes (or you may not read it): the port counts as held while it is there.";
        return "Another program has " + device + " open for itself and keeps no lock file.";
    }
    default: return {};
    }
}

} // namespace skarvel::linkports
