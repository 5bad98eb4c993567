#include "comports.h"
#include "widestring.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <windows.h>

using namespace skarvel;

namespace {

struct HardwareIdCase {
    const char *label;
    const char *id;
    std::optional<UsbIds> ids;
};

void PrintTo(const HardwareIdCase &c, std::ostream *os)
{
    *os << c.id;
}

class HardwareId : public testing::TestWithParam<HardwareIdCase> {};

TEST_P(HardwareId, GivesTheUsbIdsItNames)
{
    EXPECT_EQ(usbIdsOf(GetParam().id), GetParam().ids);
}

const UsbIds Ch340{"1a86", "7523"};
const UsbIds Ft232{"0403", "6001"};

INSTANTIATE_TEST_SUITE_P(
    ComPorts, HardwareId,
    testing::Values(
        // What the drivers of the usual adapters write.
        HardwareIdCase{"UsbHardwareId", "USB\\VID_1A86&PID_7523&REV_0254", Ch340},
        HardwareIdCase{"UsbInstanceId", "USB\\VID_1A86&PID_7523\\5&2D0F5B0&0&2", Ch340},
        HardwareIdCase{"Interface", "USB\\VID_2341&PID_0043&MI_00", UsbIds{"2341", "0043"}},
        HardwareIdCase{"FtdiInstanceId", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", Ft232},
        HardwareIdCase{"FtdiHardwareId", "FTDIBUS\\COMPORT&VID_0403&PID_6001", Ft232},
        HardwareIdCase{"LowerCase", "usb\\vid_1a86&pid_7523&rev_0254", Ch340},
        HardwareIdCase{"HexLettersAnyCase", "USB\\VID_abCD&PID_EF01", UsbIds{"abcd", "ef01"}},
        // No USB device behind the port.
        HardwareIdCase{"BuiltInUart", "ACPI\\PNP0501", std::nullopt}, HardwareIdCase{"Empty", "", std::nullopt},
        HardwareIdCase{"Bluetooth", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&0223",
                       std::nullopt},
        // Cut off or mangled: no IDs rather than wrong ones.
        HardwareIdCase{"TruncatedVendor", "USB\\VID_1A8", std::nullopt},
        HardwareIdCase{"TruncatedProduct", "USB\\VID_1A86&PID_75", std::nullopt},
        HardwareIdCase{"NoProduct", "USB\\VID_1A86", std::nullopt},
        HardwareIdCase{"FiveDigits", "USB\\VID_1A861&PID_7523", std::nullopt},
        HardwareIdCase{"NotHex", "USB\\VID_1G86&PID_7523", std::nullopt},
        HardwareIdCase{"TagInsideAField", "USB\\XVID_1A86&XPID_7523", std::nullopt}),
    [](const auto &tested) { return std::string(tested.param.label); });

// A port list laid out as SERIALCOMM is, in a key of the test's own.
class PortList : public testing::Test {
protected:
    PortList()
    {
        key_.currentUser = true;
        key_.path = "Software\\skarvel-test-SERIALCOMM-" + std::to_string(GetCurrentProcessId());
        const std::wstring path = widened(key_.path);
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &handle_, nullptr),
                  ERROR_SUCCESS);
    }
    ~PortList() override
    {
        RegCloseKey(handle_);
        RegDeleteTreeW(HKEY_CURRENT_USER, widened(key_.path).c_str());
    }
    PortList(const PortList &) = delete;
    PortList &operator=(const PortList &) = delete;

    // A REG_SZ value, with its terminating null unless told otherwise.
    void add(const wchar_t *deviceObject, const std::wstring &data, bool withNull = true)
    {
        const auto bytes = static_cast<DWORD>((data.size() + (withNull ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(handle_, deviceObject, 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>(data.c_str()), bytes),
                  ERROR_SUCCESS);
    }

    PortListKey key_;
    HKEY handle_ = nullptr;
};

TEST_F(PortList, OffersWholeComNamesFromOneToSixteenByNumberEachOnce)
{
    add(L"\\Device\\USBSER000", L"COM10");
    add(L"\\Device\\Serial8", L"COM9");
    add(L"\\Device\\Serial0", L"COM1");
    add(L"\\Device\\VCP0", L"COM16");
    add(L"\\Device\\VCP1", L"com17");          // above what Setup applies
    add(L"\\Device\\VCP2", L"COM10");          // a second value for the same name
    add(L"\\Device\\Serial2", L"COM3", false); // written without its null
    add(L"\\Device\\com0com10", L"CNCA0");     // no COM name
    add(L"\\Device\\Serial4", L"COM02");       // no COM name either
    const DWORD number = 5;
    ASSERT_EQ(RegSetValueExW(handle_, L"\\Device\\Serial5", 0, REG_DWORD,
                             reinterpret_cast<const BYTE *>(&number), sizeof number),
              ERROR_SUCCESS);

    EXPECT_EQ(availableComPorts(key_), (std::vector<std::string>{"COM1", "COM3", "COM9", "COM10", "COM16"}));

    // Every port of the list, any number, is described once and in order,
    // also where SetupAPI knows nothing of its device (every port under
    // Wine); SetupAPI may add a real machine's ports of its own.
    const std::vector<ComPortDevice> devices = comPortDevices(key_);
    int last = 0;
    for (const ComPortDevice &port : devices) {
        const int n = comNumber(port.name);
        EXPECT_EQ(port.name, comName(n));
        EXPECT_GT(n, last) << port.name;
        last = n;
    }
    const auto deviceObjectOf = [&](const std::string &name) -> std::optional<std::string> {
        for (const ComPortDevice &port : devices)
            if (port.name == name)
                return port.deviceObject;
        return std::nullopt;
    };
    EXPECT_EQ(deviceObjectOf("COM1"), "\\Device\\Serial0");
    EXPECT_EQ(deviceObjectOf("COM3"), "\\Device\\Serial2");
    EXPECT_EQ(deviceObjectOf("COM9"), "\\Device\\Serial8");
    EXPECT_EQ(deviceObjectOf("COM16"), "\\Device\\VCP0");
    EXPECT_EQ(deviceObjectOf("COM17"), "\\Device\\VCP1");
    const std::optional<std::string> com10 = deviceObjectOf("COM10");
    ASSERT_TRUE(com10.has_value());
    EXPECT_TRUE(*com10 == "\\Device\\USBSER000" || *com10 == "\\Device\\VCP2") << *com10;
}

TEST_F(PortList, IsEmptyWithoutTheKey)
{
    RegCloseKey(handle_);
    handle_ = nullptr;
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, widened(key_.path).c_str()), ERROR_SUCCESS);
    EXPECT_TRUE(availableComPorts(key_).empty());
}

// The machine's own list keeps the same promises (under Wine: the COM names
// that the prefix maps).
TEST(ComPorts, TheSystemsListIsTheStartedPortsFromOneToSixteen)
{
    std::vector<std::string> started;
    for (const ComPortDevice &port : comPortDevices()) {
        const int n = comNumber(port.name);
        if (!port.deviceObject.empty() && n >= FirstComPort && n <= LastComPort)
            started.push_back(port.name);
    }
    EXPECT_EQ(availableComPorts(), started);
}

} // namespace
