// What a plain termios reader sees of the rate the port set, on the device
// side of a pseudo-terminal, which passes the rate code on as it was set:
// the code in the line's flags, glibc's cfgetospeed, and stty. Kept apart from the port tests, which read
// the kernel's termios2 and so cannot include <termios.h>.
#include "serialport.h"

#include "ptyfixture.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <string>

namespace skarvel {
namespace {

using testing::PortLinks;
using testing::Pty;

// The kernel's rate codes in c_cflag (CBAUD), as <asm/termbits.h> names
// them (it and <termios.h> cannot be included together). Up to glibc 2.41
// the B constants were these codes; since 2.42 a B constant is the rate
// itself (B19200 is 19200).
constexpr tcflag_t Kernel300 = 0000007;
constexpr tcflag_t Kernel9600 = 0000015;
constexpr tcflag_t Kernel19200 = 0000016;
constexpr tcflag_t Kernel38400 = 0000017;
constexpr tcflag_t Kernel57600 = 0010001;
constexpr tcflag_t Kernel115200 = 0010002;
// "The rate is a number of its own" (BOTHER).
constexpr tcflag_t KernelOther = 0010000;

// What glibc's cfgetospeed gives for a rate set through BOTHER: BOTHER up
// to 2.41, the rate's number since 2.42.
constexpr speed_t readBackOfNumber(int rate)
{
    return B19200 == 19200 ? static_cast<speed_t>(rate) : static_cast<speed_t>(KernelOther);
}

TEST(LineSpeed, RatesWithAClassicCodeAreSetThroughItAndOnlyTheOthersAsANumber)
{
    const struct {
        int rate;
        tcflag_t code;    // in the line's c_cflag
        speed_t readBack; // from cfgetospeed and cfgetispeed
    } cases[] = {
        {19200, Kernel19200, B19200},
        {300, Kernel300, B300},
        {9600, Kernel9600, B9600},
        {38400, Kernel38400, B38400},
        {57600, Kernel57600, B57600},
        {115200, Kernel115200, B115200},
        {14400, KernelOther, readBackOfNumber(14400)},
        {56000, KernelOther, readBackOfNumber(56000)},
        {128000, KernelOther, readBackOfNumber(128000)},
        {256000, KernelOther, readBackOfNumber(256000)},
    };
    const PortLinks links;
    const Pty pty;
    links.bind(2, pty.slavePath());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        SerialPort port;
        SerialSettings s;
        s.baudRate = c.rate;
        port.setSettings(s);
        port.open();
        termios tio{};
        ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & CBAUD, c.code);
        EXPECT_EQ(cfgetospeed(&tio), c.readBack);
        EXPECT_EQ(cfgetispeed(&tio), c.readBack);
    }
}

TEST(LineSpeed, SttyReadsTheBuiltIn19200)
{
    const PortLinks links;
    const Pty pty;
    links.bind(2, pty.slavePath());
    {
        SerialPort port;
        port.open();
    }
    const std::string command = "stty -F " + pty.slavePath() + " 2>&1";
    std::FILE *out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    EXPECT_EQ(pclose(out), 0) << text;
    EXPECT_EQ(text.rfind("speed 19200 baud;", 0), 0u) << text;
}

} // namespace
} // namespace skarvel
