// The serial port on a real line: a COM name of the Wine prefix that leads to
// a pseudo-terminal, with the Linux simulated programmer at its other end.
// Run through tests/windows/with-sim.sh, which sets
//   SKARVEL_TEST_COM          the simulator's COM name ("COM5")
//   SKARVEL_TEST_MISSING_COM  a COM name with nothing behind it
// The suite SerialPortOnSim wants the simulator as it is, SerialPortOnSilentLine
// one started with --silent, SerialPortOnHungUpLine one started with
// --hangup-after 1.

#include "commstate.h"
#include "devicelink.h"
#include "serialerror.h"
#include "serialport.h"
#include "systemclock.h"
#include "wiretrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

using namespace skarvel;

namespace {

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The line's settings: the built-in ones on the harness's COM name.
class LineFixture : public testing::Test {
protected:
    void SetUp() override
    {
        com_ = environment("SKARVEL_TEST_COM");
        missingCom_ = environment("SKARVEL_TEST_MISSING_COM");
        ASSERT_FALSE(com_.empty())
            << "SKARVEL_TEST_COM is not set: run this through tests/windows/with-sim.sh";
        ASSERT_FALSE(missingCom_.empty())
            << "SKARVEL_TEST_MISSING_COM is not set: run this through tests/windows/with-sim.sh";
        SerialSettings settings;
        settings.port = com_;
        port_.setSettings(settings);
    }

    std::string com_;
    std::string missingCom_;
    SerialPort port_;
};

// Every pause, in order, and nothing slept.
class RecordingClock : public Clock {
public:
    void sleepMs(unsigned milliseconds) override { pauses.push_back(milliseconds); }
    std::vector<unsigned> pauses;
};

// The real port, each read counted with what it got and how long it took.
class CountingPort : public Port {
public:
    explicit CountingPort(SerialPort &port) : port_(port) {}
    void open() override { port_.open(); }
    void close() override { port_.close(); }
    bool connected() const override { return port_.connected(); }
    void clearBuffers() override { port_.clearBuffers(); }
    void holdLines() override { port_.holdLines(); }
    std::size_t write(const std::uint8_t *data, std::size_t count) override
    {
        return port_.write(data, count);
    }
    std::size_t read(std::uint8_t *data, std::size_t count) override
    {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t got = port_.read(data, count);
        reads.push_back(
            {got, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()});
        return got;
    }

    struct Read {
        std::size_t got;
        double ms;
    };
    std::vector<Read> reads;

private:
    SerialPort &port_;
};

class RecordingSink : public TraceSink {
public:
    bool enabled() const override { return true; }
    void record(const std::string &line) override { lines.push_back(line.substr(line.find("ms  ") + 4)); }
    std::vector<std::string> lines;
};

using SerialPortOnSim = LineFixture;
using SerialPortOnSilentLine = LineFixture;
using SerialPortOnHungUpLine = LineFixture;

TEST_F(SerialPortOnSim, OpenAppliesTheSettingsTheDriverReadsBack)
{
    EXPECT_EQ(port_.devicePath(), "\\\\.\\" + com_);
    port_.open();
    ASSERT_TRUE(port_.connected());
    DCB state{};
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(readBackLine(port_, state, timeouts)) << GetLastError();
    EXPECT_EQ(state.BaudRate, 19200u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, NOPARITY);
    EXPECT_EQ(state.StopBits, ONESTOPBIT);
    EXPECT_EQ(state.fOutxCtsFlow, 0u);
    EXPECT_EQ(state.fOutX, 0u);
    EXPECT_EQ(state.fInX, 0u);
    // DTR and RTS control are not read back here: Wine reports both as
    // enabled on a pseudo-terminal, which has no modem lines (the line state
    // asked for is in CommState's tests).
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 20u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 20u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 20u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000u);

    // Settings take effect at once on the open port.
    SerialSettings slower = port_.settings();
    slower.baudRate = 9600;
    slower.timeouts.readTotalConstant = 50;
    port_.setSettings(slower);
    ASSERT_TRUE(readBackLine(port_, state, timeouts)) << GetLastError();
    EXPECT_EQ(state.BaudRate, 9600u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 50u);

    // Opening an open port changes nothing; a closed one reads nothing back.
    port_.open();
    EXPECT_TRUE(port_.connected());
    port_.close();
    EXPECT_FALSE(port_.connected());
    EXPECT_FALSE(readBackLine(port_, state, timeouts));
    port_.close();
}

TEST_F(SerialPortOnSim, IdentifiesTheProgrammerThroughTheLink)
{
    SystemClock clock;
    DeviceLink link(port_, clock);
    const ConnectResult result = link.connect();
    EXPECT_EQ(result.outcome, ConnectOutcome::Identified);
    EXPECT_EQ(result.statusText, "Skarvel gefunden,Software: V2 R3 Hardware: V2");
    EXPECT_EQ(link.SoftwareVersion, 0x23);
    EXPECT_EQ(link.HardwareVersion, 0x02);
    EXPECT_TRUE(port_.connected());
    EXPECT_FALSE(port_.lineGone());
    // A test command goes out blind, and the line holds.
    link.send(TestCommand::Supply5VOn);
    EXPECT_FALSE(port_.lineGone());
}

TEST_F(SerialPortOnSim, TraceRecordsOpenLineAndClose)
{
    RecordingSink sink;
    WireTrace trace(&sink);
    port_.setTrace(&trace);
    port_.open();
    port_.close();
    const std::string device = "\\\\.\\" + com_;
    const std::vector<std::string> expected = {
        "open " + com_ + " = " + device + ", lock file none",
        "line 19200 8N1, RTS/CTS off, XON/XOFF off, time-outs 20/20/20/100/1000 ms",
        "close " + com_ + " = " + device + ", lock file none",
    };
    EXPECT_EQ(sink.lines, expected);
}

TEST_F(SerialPortOnSim, CallsOnAClosedPortFailWithWindowsOwnError)
{
    const std::uint8_t byte = 0x01;
    try {
        port_.write(&byte, 1);
        FAIL() << "write on a closed port";
    } catch (const SerialError &error) {
        EXPECT_STREQ(error.what(), "WriteFile function failed (win error code: 6)");
    }
    try {
        port_.clearBuffers();
        FAIL() << "clearBuffers on a closed port";
    } catch (const SerialError &error) {
        EXPECT_STREQ(error.what(), "PurgeComm function failed (win error code: 6)");
    }
}

TEST_F(SerialPortOnSim, MissingComNameIsError2)
{
    SerialSettings settings = port_.settings();
    settings.port = missingCom_;
    port_.setSettings(settings);
    try {
        port_.open();
        FAIL() << missingCom_ << " opened";
    } catch (const SerialError &error) {
        EXPECT_STREQ(error.what(), "Unable to open com port (win error code: 2)");
        EXPECT_EQ(error.kind(), SerialErrorKind::NotFound);
    }
    EXPECT_FALSE(port_.connected());
}

// Six reads, each one the driver's full time-out (a lower bound only), the
// 2 ms after the identify byte and 1 ms after every read but the first; then
// "kein Skarvel gefunden" and the port closed.
TEST_F(SerialPortOnSilentLine, SixReadAttemptsThenNotFound)
{
    CountingPort counted(port_);
    RecordingClock clock;
    DeviceLink link(counted, clock);
    const ConnectResult result = link.connect();
    EXPECT_EQ(result.outcome, ConnectOutcome::NotFound);
    EXPECT_EQ(result.statusText, "kein Skarvel gefunden");
    EXPECT_TRUE(link.TimedOut);
    EXPECT_FALSE(port_.connected());

    ASSERT_EQ(counted.reads.size(), 6u);
    for (const CountingPort::Read &read : counted.reads) {
        EXPECT_EQ(read.got, 0u);
        // 20 ms per byte plus 20 ms; the clocks may differ by a tick.
        EXPECT_GE(read.ms, 35.0);
    }
    const std::vector<unsigned> pauses = {2, 1, 1, 1, 1, 1};
    EXPECT_EQ(clock.pauses, pauses);
}

// The far end closes the line once it got the identify byte: the handshake's
// read fails with a kind that says the line is gone, and so does the port,
// which is what brings the window's connect back.
TEST_F(SerialPortOnHungUpLine, LineGoneOnceTheFarEndCloses)
{
    SystemClock clock;
    DeviceLink link(port_, clock);
    try {
        link.connect();
        FAIL() << "the handshake went through a line that was closed";
    } catch (const SerialError &error) {
        EXPECT_EQ(error.kind(), SerialErrorKind::LineGone) << error.what();
    }
    EXPECT_TRUE(port_.connected());
    EXPECT_TRUE(port_.lineGone());
    // A dead port can still be closed, without an error.
    EXPECT_NO_THROW(port_.close());
    EXPECT_FALSE(port_.connected());
}

} // namespace
