#include "comports.h"

#include "widestring.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <windows.h>
// After windows.h, which they build on.
#include <devguid.h>
#include <setupapi.h>

namespace skarvel {

namespace {

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The text of a REG_SZ or of one REG_MULTI_SZ's strings: up to the first
// null, or all of it when the writer left the null out.
std::wstring_view untilNull(const wchar_t *text, std::size_t length)
{
    const std::wstring_view all(text, length);
    return all.substr(0, all.find(L'\0'));
}

// The COM number of a name read from the system, 0 for none.
int comNumberOf(std::wstring_view name)
{
    return comNumber(utf8(name));
}

class RegistryKey {
public:
    explicit RegistryKey(HKEY key = nullptr) : key_(key) {}
    ~RegistryKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    HKEY get() const { return key_; }
    HKEY *out() { return &key_; }

private:
    HKEY key_;
};

// The port list's ports by number: the device object of each.
std::map<int, std::string> startedPorts(const PortListKey &list)
{
    std::map<int, std::string> ports;
    RegistryKey key;
    if (RegOpenKeyExW(list.currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, widened(list.path).c_str(),
                      0, KEY_QUERY_VALUE, key.out())
        != ERROR_SUCCESS)
        return ports; // SERIALCOMM is missing when no driver has started a port since boot
    // Large enough for any port; a value that does not fit, written between
    // two reads, gets room and is read again.
    std::wstring name(256, L'\0');
    std::wstring data(64, L'\0');
    for (DWORD index = 0;;) {
        auto nameLength = static_cast<DWORD>(name.size());
        auto dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE *>(data.data()), &dataBytes);
        if (status == ERROR_MORE_DATA && name.size() < 32768) {
            name.resize(name.size() * 2);
            data.resize(data.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS)
            break; // ERROR_NO_MORE_ITEMS, or the key went away
        ++index;
        if (type != REG_SZ)
            continue;
        const int number = comNumberOf(untilNull(data.data(), dataBytes / sizeof(wchar_t)));
        if (number != 0)
            ports.try_emplace(number, utf8(untilNull(name.data(), nameLength)));
    }
    return ports;
}

class DeviceList {
public:
    explicit DeviceList(HDEVINFO set) : set_(set) {}
    ~DeviceList()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

// A device property's strings (one for REG_SZ, each of a REG_MULTI_SZ);
// none when the device has no such property.
std::vector<std::string> deviceStrings(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    std::vector<wchar_t> buffer(256);
    DWORD type = 0;
    DWORD needed = 0;
    for (;;) {
        const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                              reinterpret_cast<BYTE *>(buffer.data()), bytes, &needed))
            break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= bytes)
            return {};
        buffer.resize(needed / sizeof(wchar_t) + 1);
    }
    std::vector<std::string> strings;
    // The size written, where the call says it; the nulls end the text.
    const std::size_t length =
        needed != 0 ? std::min<std::size_t>(needed / sizeof(wchar_t), buffer.size()) : buffer.size();
    if (type == REG_SZ) {
        strings.push_back(utf8(untilNull(buffer.data(), length)));
    } else if (type == REG_MULTI_SZ) {
        for (std::size_t at = 0; at < length;) {
            const std::wstring_view one = untilNull(buffer.data() + at, length - at);
            if (one.empty())
                break;
            strings.push_back(utf8(one));
            at += one.size() + 1;
        }
    }
    return strings;
}

std::string deviceString(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    const std::vector<std::string> strings = deviceStrings(set, device, property);
    return strings.empty() ? std::string() : strings.front();
}

// The COM number that the Ports class installer gave the device: the value
// PortName of its hardware key; 0 for a device without one (an LPT port).
int portNumber(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const HKEY opened = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (opened == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE))
        return 0;
    const RegistryKey key(opened);
    wchar_t name[64] = {};
    DWORD bytes = sizeof name;
    if (RegGetValueW(key.get(), nullptr, L"PortName", RRF_RT_REG_SZ, nullptr, name, &bytes) != ERROR_SUCCESS)
        return 0;
    return comNumberOf(untilNull(name, bytes / sizeof(wchar_t)));
}

// The present devices of one SetupAPI list that have a COM name, added to
// devices unless a port of that number is there already.
void addKnownDevices(const GUID &guid, DWORD flags, std::map<int, ComPortDevice> &devices)
{
    const DeviceList list(SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT));
    if (list.get() == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(list.get(), index, &device); ++index) {
        const int number = portNumber(list.get(), device);
        if (number == 0 || devices.count(number) != 0)
            continue;
        ComPortDevice port;
        port.known = true;
        port.description = deviceString(list.get(), device, SPDRP_FRIENDLYNAME);
        if (port.description.empty())
            port.description = deviceString(list.get(), device, SPDRP_DEVICEDESC);
        port.manufacturer = deviceString(list.get(), device, SPDRP_MFG);
        const std::vector<std::string> ids = deviceStrings(list.get(), device, SPDRP_HARDWAREID);
        if (!ids.empty())
            port.hardwareId = ids.front();
        for (const std::string &id : ids) {
            port.usb = usbIdsOf(id);
            if (port.usb)
                break;
        }
        devices.emplace(number, std::move(port));
    }
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isFieldSeparator(char c)
{
    return c == '\\' || c == '&' || c == '+';
}

// The four hex digits, lower case, of the first field "<tag>NNNN" at or
// after at; empty when there is none. at is moved past the field.
std::string hexField(std::string_view id, std::string_view tag, std::size_t &at)
{
    for (std::size_t i = at; i + tag.size() + 4 <= id.size(); ++i) {
        if (i != 0 && !isFieldSeparator(id[i - 1]))
            continue;
        bool tagged = true;
        for (std::size_t k = 0; k < tag.size() && tagged; ++k)
            tagged = std::toupper(static_cast<unsigned char>(id[i + k])) == tag[k];
        if (!tagged)
            continue;
        const std::size_t digits = i + tag.size();
        std::size_t end = digits;
        while (end < id.size() && !isFieldSeparator(id[end]))
            ++end;
        if (end - digits != 4)
            continue;
        std::string value;
        for (std::size_t k = digits; k < end; ++k) {
            if (!isHexDigit(id[k]))
                return {};
            value += static_cast<char>(std::tolower(static_cast<unsigned char>(id[k])));
        }
        at = end;
        return value;
    }
    return {};
}

} // namespace

std::optional<UsbIds> usbIdsOf(std::string_view hardwareId)
{
    std::size_t at = 0;
    UsbIds ids;
    ids.vendorId = hexField(hardwareId, "VID_", at);
    if (ids.vendorId.empty())
        return std::nullopt;
    ids.productId = hexField(hardwareId, "PID_", at);
    if (ids.productId.empty())
        return std::nullopt;
    return ids;
}

std::vector<std::string> availableComPorts()
{
    return availableComPorts(PortListKey{});
}

std::vector<std::string> availableComPorts(const PortListKey &key)
{
    std::vector<std::string> names;
    for (const auto &[number, deviceObject] : startedPorts(key))
        if (number >= FirstComPort && number <= LastComPort)
            names.push_back(comName(number));
    return names;
}

std::vector<ComPortDevice> comPortDevices(const PortListKey &key)
{
    std::map<int, ComPortDevice> known;
    addKnownDevices(GUID_DEVINTERFACE_COMPORT, DIGCF_DEVICEINTERFACE, known);
    // Drivers that register no COM port interface still install their
    // ports in the Ports class.
    addKnownDevices(GUID_DEVCLASS_PORTS, 0, known);

    std::map<int, ComPortDevice> ports;
    for (auto &[number, deviceObject] : startedPorts(key)) {
        ComPortDevice &port = ports[number];
        if (const auto found = known.find(number); found != known.end())
            port = std::move(found->second);
        port.deviceObject = std::move(deviceObject);
    }
    for (auto &[number, device] : known)
        if (ports.count(number) == 0)
            ports.emplace(number, std::move(device));

    std::vector<ComPortDevice> list;
    for (auto &[number, port] : ports) {
        port.name = comName(number);
        list.push_back(std::move(port));
    }
    return list;
}

} // namespace skarvel
