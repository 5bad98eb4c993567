// The device link against a scripted port and a recording clock: the exact
// sequence of opens, writes, reads and pauses for each case.

#include "devicelink.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel {
namespace {

using Log = std::vector<std::string>;

// Always gives two lowercase digits, so log entries compare as plain strings: 0x0D becomes "0d"
// and 0x00 becomes "00".
std::string hex(std::uint8_t b)
{
    char s[8];
    std::snprintf(s, sizeof s, "%02x", b);
    return s;
}

// One read's outcome: a byte, nothing (a time-out), or a failure.
struct ReadStep {
    std::optional<std::uint8_t> byte;
    bool fails = false;
};
// byte(0x00) still holds a value, which keeps a received zero apart from a time-out; the optional,
// not the number, says whether something came.
ReadStep byte(std::uint8_t b)
{
    return {b, false};
}
const ReadStep nothing{std::nullopt, false};
// Its byte is empty as well, so only the fails flag tells it from a time-out.
const ReadStep failure{std::nullopt, true};

// Records every call in a shared log; reads follow a script and time out
// once the script is used up.
class ScriptedPort : public Port {
public:
    // The log is held by reference and must outlive the port; sharing one log is what puts port
    // calls, pauses and trace records into a single order.
    explicit ScriptedPort(Log &log) : log_(log) {}

    std::deque<ReadStep> reads;
    bool opens = true;           // false: open() throws, as for a port that is not there
    // Zero never matches, because the counter is raised before it is compared and the first write
    // already counts as 1.
    int failWriteNumber = 0;     // the n-th write (from 1) throws
    // Zero plays a write that timed out: no exception, and the attempt is logged like any other
    // write.
    std::size_t writeResult = 1; // what a write of one byte returns

    void open() override
    {
        // Logged before the outcome is decided, so a failed open shows as "open" followed by "open
        // failed". Opening a port that is already open is logged again and changes nothing else.
        log_.push_back("open");
        if (!opens) {
            log_.push_back("open failed");
            throw std::runtime_error("Unable to open com port (win error code: 2)");
        }
        open_ = true;
    }
    void close() override
    {
        log_.push_back("close");
        open_ = false;
    }
    bool connected() const override { return open_; }
    void clearBuffers() override { log_.push_back("clear"); }
    void holdLines() override { log_.push_back("lines"); }
    std::size_t write(const std::uint8_t *data, std::size_t count) override
    {
        // The link must hand over one byte per call; a block of several would leave no place for
        // the pause that belongs after each byte.
        EXPECT_EQ(count, 1u);
        // A failing write counts too, but leaves "write failed" in the log instead of its byte.
        if (++writes_ == failWriteNumber) {
            log_.push_back("write failed");
            throw std::runtime_error("WriteFile function failed (win error code: 5)");
        }
        log_.push_back("write " + hex(data[0]));
        return writeResult;
    }
    // Takes one step off the script per call, so what remains in reads afterwards is what the link
    // never asked for. On a time-out the caller's byte is left untouched. Neither read nor write
    // looks at open_, so tests can drive the link without opening the port first.
    std::size_t read(std::uint8_t *data, std::size_t count) override
    {
        EXPECT_EQ(count, 1u);
        ReadStep step = nothing;
        if (!reads.empty()) {
            step = reads.front();
            reads.pop_front();
        }
        // Has to come before the check for an empty byte: a failing step has no byte either and
        // would otherwise pass for a time-out.
        if (step.fails) {
            log_.push_back("read failed");
            throw std::runtime_error("ReadFile function failed (win error code: 5)");
        }
        if (!step.byte) {
            log_.push_back("read -");
            return 0;
        }
        log_.push_back("read " + hex(*step.byte));
        *data = *step.byte;
        return 1;
    }

private:
    Log &log_;
    bool open_ = false;
    int writes_ = 0;
};

// Returns at once instead of sleeping, so tests take no real time and a pause is checked by its
// length and its place in the log.
class RecordingClock : public Clock {
public:
    explicit RecordingClock(Log &log) : log_(log) {}
    void sleepMs(unsigned ms) override { log_.push_back("sleep " + std::to_string(ms)); }

private:
    Log &log_;
};

// The order of the members matters: port and clock keep references to log, and link is built on
// port and clock, so each is constructed after what it uses and destroyed before it. GoogleTest
// makes a new fixture for each test, so log, script and write count start afresh.
struct LinkFixture : ::testing::Test {
    Log log;
    ScriptedPort port{log};
    RecordingClock clock{log};
    DeviceLink link{port, clock};
};

// Six reads of nothing, with a 1 ms pause after every read but the first.
Log silentReceive()
{
    // Yields 11 entries: one read alone, then five pairs of read and pause. The pause stands after
    // its read because the link sleeps after a repeated read, whatever that read brought.
    Log l{"read -"};
    for (int i = 0; i < 5; ++i) {
        l.push_back("read -");
        l.push_back("sleep 1");
    }
    return l;
}

// Lets an expected log be put together from a common beginning, a silent receive and the ending of
// the particular case.
Log concat(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// --- Senden and Empfang -----------------------------------------------------

struct ReceiveCase {
    const char *name;
    // May be shorter than the number of reads; the port answers the remaining ones with time-outs.
    std::vector<ReadStep> script;
    Log expected;
    bool timedOut;
    std::uint8_t received; // checked only when !timedOut
};

void PrintTo(const ReceiveCase &c, std::ostream *os)
{
    *os << c.name;
}

class Receive
    : public LinkFixture
    , public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(Receive, ReadsAndPausesExactly)
{
    const ReceiveCase &c = GetParam();
    port.reads.assign(c.script.begin(), c.script.end());
    link.Empfang();
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(link.TimedOut, c.timedOut);
    // After a time-out ReceivedByte still holds whatever was there before, so its value says
    // nothing about this receive.
    if (!c.timedOut) {
        EXPECT_EQ(link.ReceivedByte, c.received);
    }
}

// A byte on the first read costs no pause. From the second read on a pause follows even the read
// that succeeds, hence "read 41" before "sleep 1", and five pauses for a byte on the sixth read.
INSTANTIATE_TEST_SUITE_P(
    Empfang, Receive,
    ::testing::Values(
        ReceiveCase{"ByteWaiting", {byte(0x41)}, {"read 41"}, false, 0x41},
        ReceiveCase{"ByteOnSecondRead", {nothing, byte(0x41)}, {"read -", "read 41", "sleep 1"}, false, 0x41},
        ReceiveCase{"ByteOnSixthRead",
                    {nothing, nothing, nothing, nothing, nothing, byte(0x07)},
                    {"read -", "read -", "sleep 1", "read -", "sleep 1", "read -", "sleep 1", "read -",
                     "sleep 1", "read 07", "sleep 1"},
                    false,
                    0x07},
        ReceiveCase{"SilentLine", {}, silentReceive(), true, 0},
        ReceiveCase{"ZeroIsAByte", {byte(0x00)}, {"read 00"}, false, 0x00}),
    [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(LinkFixture, ByteAfterSixReadsIsLeftForLater)
{
    // Six empty steps use up all the reads of one receive; the seventh step, 0x23, must still be
    // in the script afterwards.
    port.reads.assign({nothing, nothing, nothing, nothing, nothing, nothing, byte(0x23)});
    link.Empfang();
    EXPECT_TRUE(link.TimedOut);
    EXPECT_EQ(port.reads.size(), 1u);
}

TEST_F(LinkFixture, SendenPausesAfterTheByteEvenWhenTheWriteTimesOut)
{
    link.Senden(0x0D);
    // A short write is no error to Senden: it does not throw or repeat the byte, and the 2 ms
    // pause follows as usual.
    port.writeResult = 0; // a blocked line: the write gives up with nothing out
    link.Senden(0x0E);
    EXPECT_EQ(log, (Log{"write 0d", "sleep 2", "write 0e", "sleep 2"}));
}

// --- Connect and handshake ----------------------------------------------------

struct HandshakeCase {
    const char *name;
    std::vector<ReadStep> replies;
    ConnectOutcome outcome;
    std::string status;
    Log afterIdentify; // what follows "open", "clear", "lines", "write 01", "sleep 2"
    // Steps still in the script after connect: 1 when a third byte came, since the handshake reads
    // only two.
    std::size_t leftUnread;
};

void PrintTo(const HandshakeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Handshake
    : public LinkFixture
    , public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, Outcome)
{
    const HandshakeCase &c = GetParam();
    port.reads.assign(c.replies.begin(), c.replies.end());
    // The callback writes into the same log, which fixes when the status is reported: after the
    // last read and, if no device was found, before the port is closed.
    const ConnectResult result =
        link.connect([&](const std::string &text) { log.push_back("status " + text); });

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.statusText, c.status);
    EXPECT_EQ(log, concat({{"open", "clear", "lines", "write 01", "sleep 2"}, c.afterIdentify}));
    EXPECT_EQ(port.connected(), c.outcome == ConnectOutcome::Identified);
    EXPECT_EQ(port.reads.size(), c.leftUnread);
}

// The software byte is split into halves: 0x23 gives V2 R3 and 0xFF gives V15 R15. The hardware
// byte is shown whole in decimal, so 0xFF gives V255. If the first receive times out the second is
// not tried, so "Silent" has six reads, while "OneByteOnly" has one good read and then six empty
// ones.
INSTANTIATE_TEST_SUITE_P(
    Sync, Handshake,
    ::testing::Values(
        HandshakeCase{"Versions",
                      {byte(0x23), byte(0x02)},
                      ConnectOutcome::Identified,
                      "Skarvel gefunden,Software: V2 R3 Hardware: V2",
                      {"read 23", "read 02", "status Skarvel gefunden,Software: V2 R3 Hardware: V2"},
                      0},
        HandshakeCase{"ZeroVersions",
                      {byte(0x00), byte(0x00)},
                      ConnectOutcome::Identified,
                      "Skarvel gefunden,Software: V0 R0 Hardware: V0",
                      {"read 00", "read 00", "status Skarvel gefunden,Software: V0 R0 Hardware: V0"},
                      0},
        HandshakeCase{"HighestVersions",
                      {byte(0xFF), byte(0xFF)},
                      ConnectOutcome::Identified,
                      "Skarvel gefunden,Software: V15 R15 Hardware: V255",
                      {"read ff", "read ff", "status Skarvel gefunden,Software: V15 R15 Hardware: V255"},
                      0},
        HandshakeCase{"SecondByteLate",
                      {byte(0x23), nothing, byte(0x02)},
                      ConnectOutcome::Identified,
                      "Skarvel gefunden,Software: V2 R3 Hardware: V2",
                      {"read 23", "read -", "read 02", "sleep 1",
                       "status Skarvel gefunden,Software: V2 R3 Hardware: V2"},
                      0},
        HandshakeCase{"ThreeBytesLeaveTheThirdUnread",
                      {byte(0x23), byte(0x02), byte(0x99)},
                      ConnectOutcome::Identified,
                      "Skarvel gefunden,Software: V2 R3 Hardware: V2",
                      {"read 23", "read 02", "status Skarvel gefunden,Software: V2 R3 Hardware: V2"},
                      1},
        HandshakeCase{"OneByteOnly",
                      {byte(0x23)},
                      ConnectOutcome::NotFound,
                      "kein Skarvel gefunden",
                      concat({{"read 23"}, silentReceive(), {"status kein Skarvel gefunden", "close"}}),
                      0},
        HandshakeCase{"Silent",
                      {},
                      ConnectOutcome::NotFound,
                      "kein Skarvel gefunden",
                      concat({silentReceive(), {"status kein Skarvel gefunden", "close"}}),
                      0}),
    [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(LinkFixture, HandshakeKeepsTheReplyBytes)
{
    port.reads.assign({byte(0x23), byte(0x02)});
    link.connect();
    EXPECT_EQ(link.SoftwareVersion, 0x23);
    EXPECT_EQ(link.HardwareVersion, 0x02);

    // A later handshake overwrites both. After a half answer the hardware
    // version is not zero but the one byte that came: the receive that timed
    // out left ReceivedByte as it was.
    port.reads.assign({byte(0x45)});
    // The script holds a single step, so the first receive gets 0x45 and the second finds nothing
    // in all its reads.
    link.Sync();
    EXPECT_EQ(link.SoftwareVersion, 0x45);
    EXPECT_EQ(link.HardwareVersion, 0x45);
    EXPECT_TRUE(link.TimedOut);
}

TEST_F(LinkFixture, PortThatCannotBeOpenedEndsConnectWithoutTouchingTheLine)
{
    port.opens = false;
    EXPECT_THROW(link.connect(), std::runtime_error);
    // No "clear", "lines" or "close" may follow: the exception leaves connect at the open itself.
    EXPECT_EQ(log, (Log{"open", "open failed"}));
}

TEST_F(LinkFixture, SerialErrorInTheHandshakeLeavesThePortOpen)
{
    // The first receive succeeds and the second throws. The exception passes through connect
    // without a "close" in the log, unlike a handshake that merely times out.
    port.reads.assign({byte(0x23), failure});
    EXPECT_THROW(link.connect(), std::runtime_error);
    EXPECT_EQ(log, (Log{"open", "clear", "lines", "write 01", "sleep 2", "read 23", "read failed"}));
    EXPECT_TRUE(port.connected());

    // A second connect finds the port open, clears it and runs the handshake again.
    log.clear();
    port.reads.assign({byte(0x23), byte(0x02)});
    EXPECT_EQ(link.connect().outcome, ConnectOutcome::Identified);
    // No status entry appears here because this connect was given no callback.
    EXPECT_EQ(log, (Log{"open", "clear", "lines", "write 01", "sleep 2", "read 23", "read 02"}));
}

// --- Test commands ------------------------------------------------------------

struct CommandCase {
    TestCommand command;
    const char *caption;
    Log expected;
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.caption;
}

class Command
    : public LinkFixture
    , public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, SendsExactlyItsBytes)
{
    const CommandCase &c = GetParam();
    // No connect comes first, and the expected logs hold no "open": send leaves opening the port
    // to its caller.
    link.send(c.command);
    EXPECT_EQ(log, c.expected);
    EXPECT_STREQ(testCommand(c.command).caption, c.caption);
}

// Each command sets the control lines once, before its first byte, and pauses 2 ms after every
// byte. Chip selections send three bytes and end there; supply commands send one byte and wait
// another 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Buttons, Command,
    ::testing::Values(
        CommandCase{TestCommand::Select16F84,
                    "16F84",
                    {"lines", "write 02", "sleep 2", "write 00", "sleep 2", "write 00", "sleep 2"}},
        CommandCase{TestCommand::SelectIcsp,
                    "ICSP",
                    {"lines", "write 02", "sleep 2", "write 01", "sleep 2", "write 00", "sleep 2"}},
        CommandCase{TestCommand::Select16F876,
                    "16F876",
                    {"lines", "write 02", "sleep 2", "write 27", "sleep 2", "write 00", "sleep 2"}},
        CommandCase{TestCommand::Select16F873,
                    "16F873",
                    {"lines", "write 02", "sleep 2", "write 23", "sleep 2", "write 00", "sleep 2"}},
        CommandCase{TestCommand::Supply5VOn, "5 V an", {"lines", "write 0d", "sleep 2", "sleep 100"}},
        CommandCase{TestCommand::Supply5VOff, "5 V aus", {"lines", "write 0e", "sleep 2", "sleep 100"}},
        CommandCase{TestCommand::Supply12VOn, "12 V an", {"lines", "write 04", "sleep 2", "sleep 100"}},
        CommandCase{TestCommand::Supply12VOff, "12 V aus", {"lines", "write 05", "sleep 2", "sleep 100"}}),
    [](const auto &tested) {
        // GoogleTest allows no spaces in test names, so only letters and digits are kept: "12 V
        // aus" becomes "12Vaus". The captions must stay distinct after that, as names within a
        // suite may not repeat.
        std::string name;
        for (const char ch : std::string(tested.param.caption))
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
        return name;
    });

TEST_F(LinkFixture, FailingWriteEndsAChipSelectionWhereItStands)
{
    // The second write is the chip's parameter byte. The exception leaves send at once, so neither
    // a pause nor the third byte follows.
    port.failWriteNumber = 2;
    EXPECT_THROW(link.send(TestCommand::Select16F876), std::runtime_error);
    EXPECT_EQ(log, (Log{"lines", "write 02", "sleep 2", "write failed"}));
}

TEST_F(LinkFixture, CommandsReadNothingAndLeaveTheHandshakeAlone)
{
    port.reads.assign({byte(0x23), byte(0x02)});
    link.connect();
    port.reads.assign({byte(0x55)});
    // Drops the handshake's own reads, which would otherwise fail the check below.
    log.clear();
    for (const auto &info : testCommands())
        link.send(info.command);
    // Searching backwards from position 0 can only match at the start of an entry, so this rejects
    // "read 55", "read -" and "read failed" alike.
    for (const std::string &entry : log)
        EXPECT_EQ(entry.rfind("read", 0), std::string::npos) << entry;
    EXPECT_EQ(port.reads.size(), 1u);
    EXPECT_EQ(link.SoftwareVersion, 0x23);
    EXPECT_EQ(link.HardwareVersion, 0x02);
}

// --- The wire trace -------------------------------------------------------------

// Puts each trace record, without its time, into the shared log, so that its
// place among the port's calls and the clock's pauses shows.
class LogTrace : public TraceSink {
public:
    explicit LogTrace(Log &log) : log_(log) {}
    bool on = true;
    int records = 0;
    bool enabled() const override { return on; }
    void record(const std::string &line) override
    {
        ++records;
        // A record's time ends in "ms" and two spaces; the text after those four characters is
        // kept. A pause record's own "ms" is not mistaken for it, since the first match counts. A
        // line without the mark is logged whole.
        const auto event = line.find("ms  ");
        log_.push_back("trace " + (event == std::string::npos ? line : line.substr(event + 4)));
    }

private:
    Log &log_;
};

TEST_F(LinkFixture, TraceRecordsEachByteReadTimeOutAndPauseWhereItHappens)
{
    LogTrace sink(log);
    // The link and the trace work through pointers to these locals, so both must live until the
    // last call on the link.
    WireTrace trace(&sink);
    link.setTrace(&trace);
    // The first receive uses up the empty step and 0x23, the second takes 0x02. This way the log
    // shows a time-out, a repeated read with its pause and a direct read in one handshake.
    port.reads.assign({nothing, byte(0x23), byte(0x02)});
    ASSERT_EQ(link.connect().outcome, ConnectOutcome::Identified);
    port.writeResult = 0;
    link.send(TestCommand::Supply5VOn);
    // Records of writes and reads come after the port call, because they tell its result; the
    // record of a pause comes before the sleep.
    EXPECT_EQ(log, (Log{"open",
                        "clear",
                        "trace clear both queues",
                        "lines",
                        "write 01",
                        "trace write 0x01",
                        "trace pause 2 ms",
                        "sleep 2",
                        "read -",
                        "trace read timed out",
                        "read 23",
                        "trace read 0x23",
                        "trace pause 1 ms",
                        "sleep 1",
                        "read 02",
                        "trace read 0x02",
                        "lines",
                        "write 0d",
                        "trace write 0x0d: only 0 taken before the write time-out",
                        "trace pause 2 ms",
                        "sleep 2",
                        "trace pause 100 ms",
                        "sleep 100"}));
}

TEST_F(LinkFixture, TraceThatIsOffGetsNoRecords)
{
    LogTrace sink(log);
    // The sink stays attached but reports itself disabled; connect and send must then run without
    // a single call to record.
    sink.on = false;
    WireTrace trace(&sink);
    link.setTrace(&trace);
    port.reads.assign({byte(0x23), byte(0x02)});
    link.connect();
    link.send(TestCommand::SelectIcsp);
    EXPECT_EQ(sink.records, 0);
}

} // namespace
} // namespace skarvel
