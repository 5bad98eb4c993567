#pragma once
// The serial devices of this machine, as sysfs and /dev show them without
// opening any (opening a UART raises DTR and RTS, which a programmer may take
// for a reset), and the binding of one as a COM name.
//
// - A serial device is a tty that sysfs shows with hardware behind it: a
//   UART the serial core found (type not 0), a USB adapter, a USB modem.
//   Pseudo-terminals are serial ports too (the simulated programmer's), but
//   no device of this list: sysfs does not show them.
// - Its stable name is a link under /dev/serial/by-id that leads to it
//   (udev names it after the adapter's maker, product and serial number, so
//   it follows the adapter from socket to socket and across a reboot), else
//   one under /dev/serial/by-path (the socket it is plugged into). Its own
//   name (/dev/ttyUSB0) changes with the order adapters are plugged in.
// - A COM name is bound with a link to the device's stable name, else to
//   the device itself.
//
// Everything reads sysfs and /dev below DeviceFolders, so that a test can
// lay out a machine of its own.

#include <optional>
#include <string>
#include <vector>

namespace skarvel {

// Where sysfs and the device nodes are.
struct DeviceFolders {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// What a USB device says of itself in sysfs; a text it does not give is empty.
struct UsbIdentity {
    std::string vendorId;  // four hex digits, as sysfs gives them: "1a86"
    std::string productId; // "7523"
    std::string manufacturer;
    std::string product;
    std::string serial;
};

struct SerialDevice {
    std::string name;       // the kernel's name: "ttyUSB0"
    std::string node;       // <dev>/ttyUSB0
    std::string stableName; // <dev>/serial/by-id/..., else by-path/...; empty when neither leads to it
    std::optional<UsbIdentity> usb;
    bool console = false; // the kernel's console
};

// Every serial device present, in the kernel's name order (ttyACM0 before
// ttyS0 before ttyUSB0). Opens nothing.
std::vector<SerialDevice> serialDevices(const DeviceFolders &folders = {});

// The first link under <dev>/serial/by-id, else <dev>/serial/by-path, that
// leads to the same file as device (in name order); empty when none does.
std::string stableDeviceName(const std::string &device, const DeviceFolders &folders = {});

// What is at a path, links followed, by stat and sysfs alone.
enum class DeviceKind {
    Missing,        // nothing there
    SerialPort,     // a serial device (a UART, a USB adapter)
    PseudoTerminal, // a pseudo-terminal, a serial port too
    EmptyUartSlot,  // a /dev/ttyS* of the serial core with no UART behind it
    Console,        // the kernel's console: never a port for the programmer
    NotSerialPort,  // anything else: a file, a folder, /dev/null, a virtual console
    Unreachable,    // the path cannot be looked at (no permission on a folder, a link loop)
};
DeviceKind deviceKind(const std::string &path, const DeviceFolders &folders = {});

// Whether this process may open the device at path for reading and writing,
// and what decides it: its owner, group and mode, and this user's groups.
struct DeviceAccess {
    bool mayOpen = false;
    std::string owner;          // user name, or number when it has none
    std::string group;          // group name, or number
    unsigned mode = 0;          // permission bits
    bool groupMayOpen = false;  // the group's bits give reading and writing
    bool inGroup = false;       // this process has the group now
    bool listedInGroup = false; // the user database puts the user in it: a new login has it
    std::string user;           // this process's user name
};
// Nothing when nothing is at path.
std::optional<DeviceAccess> deviceAccess(const std::string &path);

// Binding COMn: the link <portLinkFolder()>/com<n>.
struct BindResult {
    enum class Outcome {
        Bound,         // the link is written
        AlreadyBound,  // the link already pointed there: nothing changed
        Missing,       // nothing at the device path
        Console,       // the device is the kernel's console
        NotSerialPort, // the device is no serial port (kind says which)
        LinkExists,    // a link binds COMn already (to target) and force is off
        NotALink,      // something that is no symbolic link lies at the link's path
        Failed,        // the link could not be looked at or written: error
    };
    Outcome outcome = Outcome::Failed;
    std::string link;        // the link's path
    std::string target;      // what the link points to now (the old target for LinkExists)
    bool nodeItself = false; // no stable name leads to the device: the link points at its node
    DeviceKind kind = DeviceKind::Missing;
    int error = 0;
};
// Points COMn at the device's stable name, else at the device's node (a
// by-id name given as device is kept as given). A bare name such as
// "ttyUSB0" that is not in the working folder is taken from <dev>. Refuses the kernel's
// console and anything that is not a serial port; replaces a link that is
// there only with force, and never anything that is not a link.
BindResult bindComPort(int number, const std::string &device, bool force, const DeviceFolders &folders = {});

struct UnbindResult {
    enum class Outcome {
        Removed,  // the link is gone: COMn is /dev/ttyS<n-1> again
        NotBound, // there was no link
        NotALink, // something that is no symbolic link lies there: left alone
        Failed,   // error
    };
    Outcome outcome = Outcome::Failed;
    std::string link;
    std::string target; // what the removed link pointed to
    int error = 0;
};
UnbindResult unbindComPort(int number);

} // namespace skarvel
