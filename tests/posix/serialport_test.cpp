// The serial port against a real pseudo-terminal: the test is the device on
// the master side, the port opens the slave through "COM2".
#include "serialport.h"

#include "linesettings.h"
#include "ptyfixture.h"
#include "serialerror.h"

#include <asm/termbits.h> // the raw flags, for what TtyLine cannot show on a pty
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

namespace skarvel {
namespace {

using testing::PortLinks;
using testing::Pty;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The text of the SerialError that action throws; "" when it throws none.
std::string errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const SerialError &e) {
        return e.what();
    }
    return "";
}

class SerialPortTest : public ::testing::Test {
protected:
    // In SetUp, not the constructor: a link that cannot be made is a fatal
    // failure there, and no test body runs against whatever COM2 names
    // without it.
    void SetUp() override { links.bind(2, pty.slavePath()); }

    TtyLine lineSeenByDevice() const
    {
        TtyLine line;
        EXPECT_EQ(readTtyLine(pty.master(), line), 0);
        return line;
    }

    // TIOCGEXCL as seen through a descriptor of the test's own: one opened
    // for the question, which only root can open while the flag is set, or
    // one opened before the flag was set, which anyone may ask.
    static int exclusiveFlag(int fd)
    {
        int flag = -1;
        EXPECT_EQ(ioctl(fd, TIOCGEXCL, &flag), 0);
        return flag;
    }
    static int exclusiveFlag(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        const int flag = exclusiveFlag(fd);
        ::close(fd);
        return flag;
    }

    std::uint8_t readOne(std::size_t &count)
    {
        std::uint8_t byte = 0xAA;
        count = port.read(&byte, 1);
        return byte;
    }

    PortLinks links;
    Pty pty;
    SerialPort port;
};

TEST_F(SerialPortTest, OpensWithTheBuiltInLineInRawMode)
{
    EXPECT_EQ(port.settings().port, "COM2");
    port.open();
    ASSERT_TRUE(port.connected());
    EXPECT_EQ(lineSeenByDevice(), (TtyLine{19200, 8, Parity::None, false, false, false, false}));
    EXPECT_EQ(describe(lineSeenByDevice()), "19200 8N1, RTS/CTS off, XON/XOFF off");

    // Every byte value passes untouched both ways: no CR/LF translation, no
    // XON/XOFF, no interrupt or erase characters, no echo back to the device.
    std::vector<std::uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);
    pty.send(all);
    std::vector<std::uint8_t> got(256);
    EXPECT_EQ(port.read(got.data(), got.size()), 256u);
    EXPECT_EQ(got, all);
    EXPECT_EQ(port.write(all.data(), all.size()), 256u);
    EXPECT_EQ(pty.receive(), all);
}

TEST_F(SerialPortTest, AppliesAnyRateStopBitsAndFlowControl)
{
    const struct {
        const char *what;
        std::function<void(SerialSettings &)> change;
        TtyLine expected;
    } cases[] = {
        {"14400, two stop bits",
         [](SerialSettings &s) {
             s.baudRate = 14400;
             s.stopBits = StopBits::Two;
         },
         {14400, 8, Parity::None, true, false, false, false}},
        {"256000, RTS/CTS",
         [](SerialSettings &s) {
             s.baudRate = 256000;
             s.flowControl.controlRts = RtsControl::Handshake;
             s.flowControl.outCtsFlow = true;
         },
         {256000, 8, Parity::None, false, true, false, false}},
        {"56000, XON/XOFF both ways",
         [](SerialSettings &s) {
             s.baudRate = 56000;
             s.flowControl.xonXoffIn = s.flowControl.xonXoffOut = true;
         },
         {56000, 8, Parity::None, false, false, true, true}},
        {"128000, XON/XOFF out only",
         [](SerialSettings &s) {
             s.baudRate = 128000;
             s.flowControl.xonXoffOut = true;
         },
         {128000, 8, Parity::None, false, false, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SerialSettings s;
        c.change(s);
        port.setSettings(s);
        port.open();
        EXPECT_EQ(lineSeenByDevice(), c.expected);
        port.close();
    }
}

TEST_F(SerialPortTest, WhatALinuxTtyCannotDoFailsAsTheLineSettingsAndLeavesThePortClosed)
{
    const struct {
        const char *what;
        std::function<void(SerialSettings &)> change;
    } cases[] = {
        {"1.5 stop bits with 8 data bits", [](SerialSettings &s) { s.stopBits = StopBits::OneAndHalf; }},
        {"2 stop bits with 5 data bits",
         [](SerialSettings &s) {
             s.dataBits = DataBits::Five;
             s.stopBits = StopBits::Two;
         }},
        {"DTR handshake", [](SerialSettings &s) { s.flowControl.controlDtr = DtrControl::Handshake; }},
        {"DSR output flow", [](SerialSettings &s) { s.flowControl.outDsrFlow = true; }},
        {"DSR sensitivity", [](SerialSettings &s) { s.flowControl.dsrSensitivity = true; }},
        {"RTS toggle", [](SerialSettings &s) { s.flowControl.controlRts = RtsControl::Toggle; }},
        {"rate 0", [](SerialSettings &s) { s.baudRate = 0; }},
        // A pseudo-terminal forces 8 data bits and no parity without an error.
        {"even parity", [](SerialSettings &s) { s.parity = Parity::Even; }},
        {"mark parity", [](SerialSettings &s) { s.parity = Parity::Mark; }},
        {"7 data bits", [](SerialSettings &s) { s.dataBits = DataBits::Seven; }},
        {"5 data bits, 1.5 stop bits",
         [](SerialSettings &s) {
             s.dataBits = DataBits::Five;
             s.stopBits = StopBits::OneAndHalf;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SerialSettings s;
        c.change(s);
        port.setSettings(s);
        EXPECT_EQ(errorOf([&] { port.open(); }), "SetCommState function failed (win error code: 22)");
        EXPECT_FALSE(port.connected());
        // Nothing left behind: the next open with sound settings works.
        port.setSettings(SerialSettings{});
        port.open();
        port.close();
    }
}

TEST_F(SerialPortTest, OpenFailuresNameTheStepAndTheSystemError)
{
    std::ofstream(links.scratchPath("plain-file")) << "x";
    ASSERT_EQ(mkfifo(links.scratchPath("fifo").c_str(), 0600), 0);
    links.bind(5, links.scratchPath("gone"));
    links.bind(6, links.scratchPath("plain-file"));
    links.bind(7, links.scratchPath("fifo"));
    links.bind(8, links.configHome());

    const struct {
        const char *name;
        const char *error;
    } cases[] = {
        {"COM5", "Unable to open com port (win error code: 2)"},
        {"COM6", "SetupComm function failed (win error code: 25)"},
        {"COM7", "SetupComm function failed (win error code: 25)"},
        {"COM8", "Unable to open com port (win error code: 21)"},
        {"", "Unable to open com port (win error code: 2)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SerialSettings s;
        s.port = c.name;
        port.setSettings(s);
        EXPECT_EQ(errorOf([&] { port.open(); }), c.error);
        EXPECT_FALSE(port.connected());
    }
    // The plain file is not left locked.
    const int fd = ::open(links.scratchPath("plain-file").c_str(), O_RDONLY);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(SerialPortTest, ASecondOpenerIsRefusedUntilTheFirstCloses)
{
    const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    port.open();
    EXPECT_EQ(exclusiveFlag(probe), 1);

    SerialPort second;
    const std::string error = errorOf([&] { second.open(); });
    // Root passes the kernel's exclusive flag and meets the lock (EAGAIN);
    // anyone else meets the flag first (EBUSY).
    EXPECT_TRUE(error == "Unable to open com port (win error code: 11)"
                || error == "Unable to open com port (win error code: 16)")
        << error;
    EXPECT_FALSE(second.connected());

    // The refusal took nothing from the holder.
    EXPECT_EQ(exclusiveFlag(probe), 1);
    const std::uint8_t byte = 0x42;
    EXPECT_EQ(port.write(&byte, 1), 1u);
    EXPECT_EQ(pty.receive(), std::vector<std::uint8_t>{0x42});

    port.close();
    second.open();
    EXPECT_TRUE(second.connected());
    ::close(probe);
}

TEST_F(SerialPortTest, OpenAndCloseTwiceIsHarmlessAndCloseReleasesTheTty)
{
    port.close();
    port.open();
    port.open();
    EXPECT_TRUE(port.connected());
    port.close();
    port.close();
    EXPECT_FALSE(port.connected());

    // The device side keeps the tty alive; the exclusive flag must not stay
    // on it, or our own next open would be refused (for anyone but root).
    EXPECT_EQ(exclusiveFlag(pty.slavePath()), 0);
    port.open();
    EXPECT_TRUE(port.connected());
}

TEST_F(SerialPortTest, ReadTakesOnlyWhatWasAskedAndTimesOutWithZero)
{
    port.open();

    pty.send({0x00, 0x23, 0x02});
    std::size_t count = 0;
    EXPECT_EQ(readOne(count), 0x00); // a 0 byte is a byte like any other
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(readOne(count), 0x23);
    EXPECT_EQ(count, 1u);

    // 0x02 is still queued in the driver: clearing discards it.
    port.clearBuffers();
    const auto start = Steady::now();
    readOne(count);
    const auto elapsed = Steady::now() - start;
    EXPECT_EQ(count, 0u);
    // 20 ms per byte + 20 ms; loose above, as the machine may be busy.
    EXPECT_GE(elapsed, milliseconds(35));
    EXPECT_LT(elapsed, milliseconds(2000));

    // A longer read returns what came once the line falls quiet for the
    // 20 ms interval: for 1000 bytes the total time-out alone would be
    // 20 s. The bound is loose, for a busy machine.
    pty.send({0x01, 0x02});
    std::vector<std::uint8_t> buffer(1000);
    const auto longStart = Steady::now();
    EXPECT_EQ(port.read(buffer.data(), buffer.size()), 2u);
    EXPECT_LT(Steady::now() - longStart, milliseconds(10000));
    EXPECT_EQ(buffer[1], 0x02);
}

TEST_F(SerialPortTest, DiscardNullDropsReceivedZeroBytes)
{
    // A descriptor of the test's own on the line, opened before the port
    // makes it exclusive, to see what the line holds.
    const int line = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    SerialSettings s;
    s.discardNull = true;
    port.setSettings(s);
    port.open();
    pty.send({0x00, 0x00, 0x41});
    std::size_t count = 0;
    EXPECT_EQ(readOne(count), 0x41);
    EXPECT_EQ(count, 1u);

    // The nulls already queued take none of the read's time: behind 4000 of
    // them, a read whose total time-out is 1 ms still finds the byte that
    // is there (taking them one at a time, with the time-out looked at in
    // between, would miss it). A pseudo-terminal hands a long write over in
    // pieces, so the read waits until the line holds all of it.
    std::vector<std::uint8_t> burst(4002, 0x00);
    burst.front() = 0x55;
    burst.back() = 0x42;
    pty.send(burst);
    EXPECT_EQ(readOne(count), 0x55);
    int held = 0;
    const auto deadline = Steady::now() + std::chrono::seconds(20);
    while (ioctl(line, FIONREAD, &held) == 0 && held < 4001 && Steady::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    ::close(line);
    ASSERT_EQ(held, 4001) << "the line never held the whole write";
    s.timeouts.readInterval = 0;
    s.timeouts.readTotalMultiplier = 0;
    s.timeouts.readTotalConstant = 1;
    port.setSettings(s);
    EXPECT_EQ(readOne(count), 0x42);
    EXPECT_EQ(count, 1u);
}

TEST_F(SerialPortTest, AWriteThatCannotGetOutReturnsAShortCountAtTheTimeOut)
{
    SerialSettings s;
    s.timeouts.writeTotalMultiplier = 0;
    s.timeouts.writeTotalConstant = 100;
    port.setSettings(s);
    port.open();
    // The device reads nothing, so the pty's queue fills.
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    const auto start = Steady::now();
    const std::size_t written = port.write(block.data(), block.size());
    const auto elapsed = Steady::now() - start;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size());
    EXPECT_GE(elapsed, milliseconds(95));
    EXPECT_LT(elapsed, milliseconds(3000));
}

TEST_F(SerialPortTest, AClosedPortFailsEveryCallWithTheSystemsBadDescriptor)
{
    std::uint8_t byte = 0x0D;
    EXPECT_EQ(errorOf([&] { port.write(&byte, 1); }), "WriteFile function failed (win error code: 9)");
    EXPECT_EQ(errorOf([&] { port.read(&byte, 1); }), "ReadFile function failed (win error code: 9)");
    EXPECT_EQ(errorOf([&] { port.clearBuffers(); }), "PurgeComm function failed (win error code: 9)");
}

TEST_F(SerialPortTest, AfterAHangUpWriteAndReadFailAndCloseStillCloses)
{
    port.open();
    pty.hangUp();

    std::uint8_t byte = 0x01;
    EXPECT_EQ(errorOf([&] { port.write(&byte, 1); }), "WriteFile function failed (win error code: 5)");
    const auto start = Steady::now();
    EXPECT_EQ(errorOf([&] { port.read(&byte, 1); }), "ClearCommError function failed (win error code: 5)");
    EXPECT_LT(Steady::now() - start, milliseconds(2000));

    EXPECT_EQ(errorOf([&] { port.close(); }), "");
    EXPECT_FALSE(port.connected());
}

TEST_F(SerialPortTest, OpeningAPortWhoseLineHungUpOpensItAfresh)
{
    port.open();
    pty.hangUp();

    // The device comes back, here as a new pseudo-terminal under the same name.
    const Pty back;
    links.bind(2, back.slavePath());
    port.open();
    ASSERT_TRUE(port.connected());
    std::uint8_t byte = 0x01;
    EXPECT_EQ(port.write(&byte, 1), 1u);
    EXPECT_EQ(back.receive(), std::vector<std::uint8_t>{0x01});

    // A line that is still up is left as it is.
    port.open();
    byte = 0x02;
    EXPECT_EQ(port.write(&byte, 1), 1u);
    EXPECT_EQ(back.receive(), std::vector<std::uint8_t>{0x02});
}

TEST_F(SerialPortTest, ChangingThePortNameReopensOnTheNewPort)
{
    const Pty other;
    links.bind(3, other.slavePath());
    port.open();

    SerialSettings s;
    s.port = "COM3";
    s.baudRate = 9600;
    port.setSettings(s);
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(port.devicePath(), other.slavePath());
    TtyLine line;
    ASSERT_EQ(readTtyLine(other.master(), line), 0);
    EXPECT_EQ(line.baudRate, 9600u);

    const std::uint8_t byte = 0x0E;
    EXPECT_EQ(port.write(&byte, 1), 1u);
    EXPECT_EQ(other.receive(), std::vector<std::uint8_t>{0x0E});
    // The old port is free again.
    EXPECT_EQ(exclusiveFlag(pty.slavePath()), 0);
    SerialPort again;
    again.open();
    EXPECT_TRUE(again.connected());
}

TEST_F(SerialPortTest, AFailedReopenLeavesThePortClosedUnderTheNewNameWithNothingElseApplied)
{
    links.bind(4, links.scratchPath("gone"));
    port.open();

    SerialSettings s;
    s.port = "COM4";
    s.baudRate = 9600;
    EXPECT_EQ(errorOf([&] { port.setSettings(s); }), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.connected());
    EXPECT_EQ(port.settings().port, "COM4");
    EXPECT_EQ(port.settings().baudRate, 19200);
}

// On an open port a line is taken whole or not at all. Each change comes
// with a new rate, which the pty would take, so that a line applied in part
// shows; the flags that a pty keeps although it drops parity show a parity
// that was applied and not undone.
TEST_F(SerialPortTest, ALineRefusedOnAnOpenPortLeavesTheTtyAndTheSettingsAsTheyWere)
{
    const struct {
        const char *what;
        std::function<void(SerialSettings &)> change;
    } cases[] = {
        {"odd parity, which the pty drops", [](SerialSettings &s) { s.parity = Parity::Odd; }},
        {"space parity, which the pty drops", [](SerialSettings &s) { s.parity = Parity::Space; }},
        {"6 data bits, which the pty turns into 8", [](SerialSettings &s) { s.dataBits = DataBits::Six; }},
        {"rate 0", [](SerialSettings &s) { s.baudRate = 0; }},
        {"RTS toggle", [](SerialSettings &s) { s.flowControl.controlRts = RtsControl::Toggle; }},
    };
    SerialSettings before;
    before.baudRate = 14400;
    before.flowControl.xonXoffOut = true;
    port.setSettings(before);
    port.open();
    const TtyLine lineBefore = lineSeenByDevice();
    termios2 rawBefore{};
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &rawBefore), 0);

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SerialSettings s = before;
        s.baudRate = 57600;
        s.flowControl.xonXoffOut = false;
        s.flowControl.xonXoffIn = true;
        c.change(s);
        EXPECT_EQ(errorOf([&] { port.setSettings(s); }), "SetCommState function failed (win error code: 22)");
        EXPECT_TRUE(port.connected());
        EXPECT_EQ(port.settings(), before);
        EXPECT_EQ(lineSeenByDevice(), lineBefore);
        termios2 raw{};
        ASSERT_EQ(ioctl(pty.master(), TCGETS2, &raw), 0);
        EXPECT_EQ(raw.c_cflag, rawBefore.c_cflag);
        EXPECT_EQ(raw.c_iflag, rawBefore.c_iflag);
        // Still the port it was: bytes pass on the old line.
        const std::uint8_t byte = 0x0d;
        EXPECT_EQ(port.write(&byte, 1), 1u);
        EXPECT_EQ(pty.receive(), std::vector<std::uint8_t>{0x0d});
    }
}

TEST_F(SerialPortTest, OtherSettingsApplyAtOnceWhenOpenAndAtTheNextOpenWhenClosed)
{
    SerialSettings s;
    s.baudRate = 14400;
    port.setSettings(s);
    EXPECT_EQ(port.settings().baudRate, 14400);
    port.open();
    EXPECT_EQ(lineSeenByDevice().baudRate, 14400u);

    s.baudRate = 115200;
    s.flowControl.xonXoffOut = true;
    port.setSettings(s);
    EXPECT_EQ(lineSeenByDevice(), (TtyLine{115200, 8, Parity::None, false, false, true, false}));

    s.flowControl.controlRts = RtsControl::Toggle;
    EXPECT_EQ(errorOf([&] { port.setSettings(s); }), "SetCommState function failed (win error code: 22)");
    EXPECT_EQ(port.settings().flowControl.controlRts, RtsControl::Disable);
}

} // namespace
} // namespace skarvel
