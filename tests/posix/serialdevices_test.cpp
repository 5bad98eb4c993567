// The serial devices as sysfs and /dev show them, on a machine of the test's
// own: a folder with the sysfs and /dev entries of a few adapters, laid out
// as the kernel and udev lay them out (class links into the device tree,
// by-id and by-path links relative to /dev/serial/...). Where a real device
// node is wanted, a pseudo-terminal stands in for it.

#include "comports.h"
#include "ptyfixture.h"
#include "serialdevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace skarvel {
namespace {

namespace fs = std::filesystem;
using testing::PortLinks;
using testing::Pty;
using testing::TempFolder;

class FakeMachine {
public:
    FakeMachine()
    {
        folders_.sys = root_.path() + "/sys";
        folders_.dev = root_.path() + "/dev";
        fs::create_directories(folders_.sys + "/class/tty");
        fs::create_directories(folders_.dev + "/serial/by-id");
        fs::create_directories(folders_.dev + "/serial/by-path");
    }

    const DeviceFolders &folders() const { return folders_; }
    std::string dev(const std::string &name) const { return folders_.dev + '/' + name; }

    void put(const std::string &path, const std::string &text) const
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void link(const std::string &target, const std::string &path) const
    {
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(target, path);
    }

    // A USB device at <sys>/devices/<usbPath> with the attributes given
    // ("" leaves one out).
    void usbDevice(const std::string &usbPath, const UsbIdentity &id) const
    {
        const std::string folder = folders_.sys + "/devices/" + usbPath;
        const std::pair<const char *, const std::string *> attributes[] = {
            {"idVendor", &id.vendorId}, {"idProduct", &id.productId}, {"manufacturer", &id.manufacturer},
            {"product", &id.product},   {"serial", &id.serial},
        };
        for (const auto &[name, value] : attributes)
            if (!value->empty())
                put(folder + '/' + name, *value + '\n');
    }

    // A tty whose folder lies at <sys>/devices/<ttyPath>, its "device" link
    // to <sys>/devices/<devicePath> (none when empty), listed in the class.
    void tty(const std::string &name, const std::string &ttyPath, const std::string &devicePath,
             const std::string &devNumber, const char *type = nullptr) const
    {
        const std::string folder = folders_.sys + "/devices/" + ttyPath;
        put(folder + "/dev", devNumber + '\n');
        link(folders_.sys + "/class/tty", folder + "/subsystem");
        if (!devicePath.empty())
            link(fs::relative(folders_.sys + "/devices/" + devicePath, folder).string(), folder + "/device");
        if (type)
            put(folder + "/type", std::string(type) + '\n');
        link(fs::relative(folder, folders_.sys + "/class/tty").string(), folders_.sys + "/class/tty/" + name);
        put(dev(name), "");
    }

private:
    TempFolder root_;
    DeviceFolders folders_;
};

// A machine with a CH340 (by-id and by-path names), a CDC-ACM device
// (by-path only: it gives no serial number), a UART that is the console,
// an empty UART slot and a virtual console.
TEST(SerialDevices, ListsTheSerialDevicesWithTheirStableNamesAndUsbIdentity)
{
    const FakeMachine machine;
    const std::string hub = "pci0000:00/0000:00:14.0/usb1";
    machine.usbDevice(hub + "/1-2", {"1a86", "7523", "", "USB Serial", ""});
    machine.tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0", "188:0");
    machine.link("../../ttyUSB0", machine.dev("serial/by-id/usb-1a86_USB_Serial-if00-port0"));
    machine.link("../../ttyUSB0", machine.dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    machine.usbDevice(hub + "/1-3", {"2e8a", "000a", "Raspberry Pi", "Pico", ""});
    machine.tty("ttyACM0", hub + "/1-3/1-3:1.0/tty/ttyACM0", hub + "/1-3/1-3:1.0", "166:0");
    machine.link("../../ttyACM0", machine.dev("serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"));
    machine.tty("ttyS0", "platform/serial8250/tty/ttyS0", "platform/serial8250", "4:64", "4");
    machine.tty("ttyS1", "platform/serial8250/tty/ttyS1", "platform/serial8250", "4:65", "0");
    machine.tty("tty0", "virtual/tty/tty0", "", "4:0");
    machine.tty("ttyUSB10", hub + "/1-4/1-4:1.0/ttyUSB10/tty/ttyUSB10", hub + "/1-4/1-4:1.0/ttyUSB10",
                "188:10");
    machine.usbDevice(hub + "/1-4", {"0403", "6001", "FTDI", "FT232R USB UART", "A600abcd"});
    machine.link("../../ttyUSB10", machine.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A600abcd-if00-port0"));
    machine.put(machine.folders().sys + "/class/tty/console/active", "tty0 ttyS0\n");

    const std::vector<SerialDevice> devices = serialDevices(machine.folders());
    struct Expected {
        const char *name;
        std::string stableName;
        std::optional<UsbIdentity> usb;
        bool console;
    };
    const Expected expected[] = {
        {"ttyACM0", machine.dev("serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"),
         UsbIdentity{"2e8a", "000a", "Raspberry Pi", "Pico", ""}, false},
        {"ttyS0", "", std::nullopt, true},
        {"ttyUSB0", machine.dev("serial/by-id/usb-1a86_USB_Serial-if00-port0"),
         UsbIdentity{"1a86", "7523", "", "USB Serial", ""}, false},
        {"ttyUSB10", machine.dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A600abcd-if00-port0"),
         UsbIdentity{"0403", "6001", "FTDI", "FT232R USB UART", "A600abcd"}, false},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const SerialDevice &d = devices[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.node, machine.dev(e.name));
        EXPECT_EQ(d.stableName, e.stableName);
        EXPECT_EQ(d.console, e.console);
        ASSERT_EQ(d.usb.has_value(), e.usb.has_value());
        if (d.usb && e.usb) {
            EXPECT_EQ(d.usb->vendorId, e.usb->vendorId);
            EXPECT_EQ(d.usb->productId, e.usb->productId);
            EXPECT_EQ(d.usb->manufacturer, e.usb->manufacturer);
            EXPECT_EQ(d.usb->product, e.usb->product);
            EXPECT_EQ(d.usb->serial, e.usb->serial);
        }
    }
    // A stable name is found for any name of the device.
    EXPECT_EQ(
        stableDeviceName(machine.dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), machine.folders()),
        machine.dev("serial/by-id/usb-1a86_USB_Serial-if00-port0"));
}

// What --bind links COMn to: the stable name (by-id before by-path), else
// the node; a pseudo-terminal plays the device, named by the machine's
// links. The kernel's console is refused, here that same pseudo-terminal
// named by the machine's active consoles.
TEST(BindComPort, LinksTheStableNameElseTheNodeAndRefusesTheConsole)
{
    const Pty pty;
    const struct {
        const char *name;
        std::vector<std::string> links; // under <dev>/serial, each to the pty
        const char *given;              // the device named, "" for the pty's own path
        const char *target;             // under <dev>/serial; "" for the pty's own path
    } cases[] = {
        {"by-id and by-path",
         {"by-path/pci-0:1.0", "by-id/usb-Maker_Adapter_42-if00"},
         "",
         "by-id/usb-Maker_Adapter_42-if00"},
        {"by-path only", {"by-path/pci-0:1.0"}, "", "by-path/pci-0:1.0"},
        {"no stable name", {}, "", ""},
        {"a by-path name given",
         {"by-path/pci-0:1.0", "by-id/usb-Maker_Adapter_42-if00"},
         "by-path/pci-0:1.0",
         "by-id/usb-Maker_Adapter_42-if00"},
        {"one of two by-id names given",
         {"by-id/usb-A-if00", "by-id/usb-B-if00"},
         "by-id/usb-B-if00",
         "by-id/usb-B-if00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PortLinks links;
        const FakeMachine machine;
        for (const std::string &l : c.links)
            machine.link(pty.slavePath(), machine.dev("serial/" + l));
        const std::string given = *c.given ? machine.dev(std::string("serial/") + c.given) : pty.slavePath();
        const BindResult result = bindComPort(3, given, false, machine.folders());
        EXPECT_EQ(result.outcome, BindResult::Outcome::Bound);
        const std::string target = *c.target ? machine.dev(std::string("serial/") + c.target) : pty.slavePath();
        EXPECT_EQ(result.target, target);
        EXPECT_EQ(result.nodeItself, *c.target == '\0');
        EXPECT_EQ(fs::read_symlink(portLinkPath(3)), target);
        EXPECT_EQ(resolvePortName("COM3"), target);
    }

    const PortLinks links;
    const FakeMachine machine;
    struct stat st = {};
    ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
    machine.put(machine.folders().sys + "/class/tty/console/active", "ttyX\n");
    machine.put(machine.folders().sys + "/class/tty/ttyX/dev",
                std::to_string(major(st.st_rdev)) + ':' + std::to_string(minor(st.st_rdev)) + '\n');
    EXPECT_EQ(deviceKind(pty.slavePath(), machine.folders()), DeviceKind::Console);
    EXPECT_EQ(bindComPort(3, pty.slavePath(), true, machine.folders()).outcome, BindResult::Outcome::Console);
    EXPECT_FALSE(fs::is_symlink(portLinkPath(3)));
}

} // namespace
} // namespace skarvel
