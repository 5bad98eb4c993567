#pragma once
// COM ports on Windows.
//
// Windows names its serial ports itself: "COMn" is the name that the Ports
// class installer gave the device (Device Manager, Ports (COM & LPT), can
// change it), and the port is opened as \\.\COMn. Nothing here opens a port:
// opening a UART raises DTR and RTS, which a programmer may take for a reset.
//
// The system's port list is the registry key HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// one REG_SZ value a port, its data the COM name ("COM3"), its value name the
// driver's device object ("\Device\USBSER000"). Every serial driver writes
// its ports there when it starts them and removes them when it stops: the
// ports of USB adapters that are plugged in are there, those pulled are not,
// and every user may read it. The other lists were no match for it:
// - EnumPorts, the print spooler's list, gives COM1 to COM4 under Wine
//   whatever the machine has, so that a test could not tell a port from none;
// - SetupAPI's device lists hold no COM port under Wine, where SERIALCOMM
//   lists the COM names that the prefix maps (HKLM\Software\Wine\Ports).
// SetupAPI is read only for what a listed port's device is
// (comPortDevices()), and a port it does not know is still a port.
//
// availableComPorts() (comnames.h) lists the COM names of SERIALCOMM from
// COM1 to COM16, sorted by number, each once: the Setup dialog applies a
// number from 1 to 16 only, so a port above is offered nowhere that would
// turn it into COM1. Names stay whole: COM10 is "COM10", not "COM1" as a cut
// to four characters once made it. A value whose data is no COM name
// ("CNCA0", "COM02") or no REG_SZ is left out.

#include "comnames.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

// The registry key that the port list is read from; a test gives a key of
// its own under HKEY_CURRENT_USER, laid out as SERIALCOMM is.
struct PortListKey {
    bool currentUser = false; // HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE
    std::string path = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
};

// availableComPorts() from that key.
std::vector<std::string> availableComPorts(const PortListKey &key);

// A USB device's vendor and product IDs, four lower-case hex digits each
// ("1a86", "7523"), as Linux's sysfs writes them.
struct UsbIds {
    std::string vendorId;
    std::string productId;

    bool operator==(const UsbIds &) const = default;
};

// The USB IDs that a device's hardware ID or instance ID names: a field
// "VID_" and a later field "PID_", each of exactly four hex digits, the
// fields apart by '\', '&' or '+' ("USB\VID_1A86&PID_7523&REV_0254",
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000"), in any case. Nothing for an
// ID without them ("ACPI\PNP0501") or with fewer or more digits.
std::optional<UsbIds> usbIdsOf(std::string_view hardwareId);

// What Windows knows of one COM port's device.
struct ComPortDevice {
    std::string name; // "COM3"
    // The driver's device object for the port, from SERIALCOMM
    // ("\Device\Serial0"); empty when no started driver lists the port.
    std::string deviceObject;
    // Whether SetupAPI knows the port's device; the fields below are empty
    // when it does not (every port under Wine).
    bool known = false;
    std::string description;  // as Device Manager names it: "USB-SERIAL CH340 (COM3)"
    std::string manufacturer; // "wch.cn"
    std::string hardwareId;   // the most specific one: "USB\VID_1A86&PID_7523&REV_0254"
    std::optional<UsbIds> usb;
};

// Every COM port of the port list (any number), and every present device of
// SetupAPI (the COM port interface and the Ports class) whose PortName is a
// COM name, whether its driver has started it or not; sorted by number, each
// once. Opens no port.
std::vector<ComPortDevice> comPortDevices(const PortListKey &key = {});

} // namespace skarvel
