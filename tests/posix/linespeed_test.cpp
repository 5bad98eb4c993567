// What a plain termios reader sees of the rate the port set: glibc's
// cfgetospeed on the device side of a pseudo-terminal, which passes the speed
// code on as it was set, and stty. Kept apart from the port tests, which read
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

// The kernel's code for "the rate is a number of its own" (BOTHER), which
// glibc's <termios.h> does not name.
constexpr speed_t OtherRate = 0010000;

TEST(LineSpeed, RatesWithAClassicCodeAreSetThroughItAndOnlyTheOthersAsANumber)
{
    const struct {
        int rate;
        speed_t code;
    } cases[] = {
        {19200, B19200}, {300, B300}, {9600, B9600}, {38400, B38400}, {57600, B57600},
        {115200, B115200}, {14400, OtherRate}, {56000, OtherRate}, {128000, OtherRate},
        {256000, OtherRate},
    };
    PortLinks links;
    Pty pty;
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
        EXPECT_EQ(cfgetospeed(&tio), c.code);
        EXPECT_EQ(cfgetispeed(&tio), c.code);
    }
}

TEST(LineSpeed, SttyReadsTheBuiltIn19200)
{
    PortLinks links;
    Pty pty;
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
