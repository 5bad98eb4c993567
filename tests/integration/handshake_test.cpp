// Connect and identify end to end: the real port on a pseudo-terminal, the
// simulated programmer on the other side.

#include "serialerror.h"
#include "simfixture.h"

#include <cerrno>
#include <thread>

namespace skarvel::testing {
namespace {

using sim::Behaviour;
using sim::ReplyMode;

struct HandshakeCase {
    const char *name;
    Behaviour behaviour;
    ConnectOutcome outcome;
    const char *status;
};

void PrintTo(const HandshakeCase &c, std::ostream *os)
{
    *os << c.name;
}

Behaviour answering(std::uint8_t sw, std::uint8_t hw, ReplyMode mode = ReplyMode::TwoBytes, unsigned delayMs = 0)
{
    Behaviour b;
    b.reply = {sw, hw};
    b.mode = mode;
    b.delayMs = delayMs;
    return b;
}

const HandshakeCase handshakeCases[] = {
    {"Versions", answering(0x23, 0x02), ConnectOutcome::Identified,
     "Skarvel gefunden,Software: V2 R3 Hardware: V2"},
    {"ZeroBytesAreAnAnswer", answering(0x00, 0x00), ConnectOutcome::Identified,
     "Skarvel gefunden,Software: V0 R0 Hardware: V0"},
    {"HighestVersions", answering(0xFF, 0xFF), ConnectOutcome::Identified,
     "Skarvel gefunden,Software: V15 R15 Hardware: V255"},
    {"ThreeBytes", answering(0x23, 0x02, ReplyMode::ThreeBytes), ConnectOutcome::Identified,
     "Skarvel gefunden,Software: V2 R3 Hardware: V2"},
    {"AnswerAfter30ms", answering(0x12, 0x07, ReplyMode::TwoBytes, 30), ConnectOutcome::Identified,
     "Skarvel gefunden,Software: V1 R2 Hardware: V7"},
    {"OneByteOnly", answering(0x23, 0x02, ReplyMode::OneByte), ConnectOutcome::NotFound,
     "kein Skarvel gefunden"},
    {"Silent", answering(0x23, 0x02, ReplyMode::Silent), ConnectOutcome::NotFound, "kein Skarvel gefunden"},
    // Six reads of 40 ms and five pauses of 1 ms are over long before, even
    // when a busy machine stretches them.
    {"AnswerAfter1s", answering(0x23, 0x02, ReplyMode::TwoBytes, 1000), ConnectOutcome::NotFound,
     "kein Skarvel gefunden"},
};

class Handshake
    : public SimulatorTest
    , public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, OutcomeStatusAndPort)
{
    const HandshakeCase &c = GetParam();
    startSim(c.behaviour);

    const ConnectResult result = link_.connect();

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.statusText, c.status);
    // Identified leaves the port open for the commands; not found closes it.
    EXPECT_EQ(port_.connected(), c.outcome == ConnectOutcome::Identified);
    if (c.behaviour.mode == ReplyMode::ThreeBytes) {
        // The handshake read two bytes; the third still waits in the queue.
        std::uint8_t extra = 0;
        EXPECT_EQ(port_.read(&extra, 1), 1u);
        EXPECT_EQ(extra, sim::ExtraReplyByte);
    }
    // The tester asked once, and only asked.
    const std::vector<sim::ByteEvent> got = receivedBeforeMarker({CmdIdentify});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, CmdIdentify);
    EXPECT_EQ(got[0].meaning, "identify");
}

INSTANTIATE_TEST_SUITE_P(Replies, Handshake, ::testing::ValuesIn(handshakeCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(SimulatorTest, SilentDeviceWaitsOutAllSixReads)
{
    Behaviour silent;
    silent.mode = ReplyMode::Silent;
    startSim(silent);
    port_.open();

    const auto start = std::chrono::steady_clock::now();
    link_.Empfang();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(link_.TimedOut);
    // Nominally 6 x 40 ms + 5 x 1 ms; the figure itself is the benchmark's.
    // Five reads or fewer could not last 200 ms.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
}

TEST_F(SimulatorTest, ConnectDiscardsStaleInput)
{
    startSim();
    // A programmer powered up before the tester listened has left bytes in
    // the line's input queue; were they read, they would pass for versions.
    sim_->sendToTester({0x77, 0x66, 0x55});
    for (int i = 0; i < 200 && sim_->waitingForTester() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(sim_->waitingForTester(), 3u);

    const ConnectResult result = link_.connect();

    EXPECT_EQ(result.outcome, ConnectOutcome::Identified);
    EXPECT_EQ(result.statusText, "Skarvel gefunden,Software: V2 R3 Hardware: V2");
    EXPECT_EQ(sim_->waitingForTester(), 0u);
}

struct LineCase {
    const char *name;
    void (*change)(SerialSettings &);
    TtyLine expected;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

TtyLine lineOf(unsigned rate, bool twoStopBits, bool rtsCts, bool xonXoff)
{
    TtyLine l;
    l.baudRate = rate;
    l.twoStopBits = twoStopBits;
    l.rtsCts = rtsCts;
    l.xonXoffOut = xonXoff;
    l.xonXoffIn = xonXoff;
    return l;
}

// A pseudo-terminal forces 8 data bits and no parity, so only the rate, the
// stop bits and the flow control can be read back here.
const LineCase lineCases[] = {
    {"BuiltIn", [](SerialSettings &) {}, lineOf(19200, false, false, false)},
    {"Rate14400TwoStopBits",
     [](SerialSettings &s) {
         s.baudRate = 14400;
         s.stopBits = StopBits::Two;
     },
     lineOf(14400, true, false, false)},
    {"RtsCtsHandshake",
     [](SerialSettings &s) {
         s.flowControl.controlRts = RtsControl::Handshake;
         s.flowControl.outCtsFlow = true;
     },
     lineOf(19200, false, true, false)},
    {"XonXoff",
     [](SerialSettings &s) {
         s.flowControl.xonXoffIn = true;
         s.flowControl.xonXoffOut = true;
     },
     lineOf(19200, false, false, true)},
};

class LineSettings
    : public SimulatorTest
    , public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineSettings, ReadBackByTheProgrammer)
{
    startSim();
    SerialSettings settings = port_.settings();
    GetParam().change(settings);
    port_.setSettings(settings);

    port_.open();

    EXPECT_TRUE(sim_->waitForLine(GetParam().expected, 2s))
        << "the programmer sees " << describe(sim_->line()) << ", expected " << describe(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tester, LineSettings, ::testing::ValuesIn(lineCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

// Between two commands: the next command's first step, setting the control
// lines again, finds the line gone; the operator still reads the write's
// error, as for a line that went away in the middle of a command.
TEST_F(SimulatorTest, HangupBetweenCommandsFailsTheNextCommandsWrite)
{
    Behaviour b;
    b.hangupAfter = 4; // the identify byte and a whole chip selection
    startSim(b);
    ASSERT_EQ(link_.connect().outcome, ConnectOutcome::Identified);
    link_.send(TestCommand::Select16F84);
    // The line is gone before the next command: the programmer closed it
    // once the chip selection's last byte came.
    ASSERT_TRUE(sim_->waitForHangup(5s));

    try {
        link_.send(TestCommand::Supply5VOn);
        FAIL() << "the command went through a hung-up line";
    } catch (const SerialError &e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
    }
}

TEST_F(SimulatorTest, HangupMidCommandFailsTheNextWrite)
{
    Behaviour b;
    b.hangupAfter = 2; // the identify byte and the chip selection's 0x02
    startSim(b);
    ASSERT_EQ(link_.connect().outcome, ConnectOutcome::Identified);
    clock_.waitForHangupOf(sim_.get());

    try {
        link_.send(TestCommand::SelectIcsp);
        FAIL() << "the command went through a hung-up line";
    } catch (const SerialError &e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (win error code: 5)");
    }
    // The command ended where it stood: one byte of three got out.
    EXPECT_EQ(receivedBytes(), (std::vector<std::uint8_t>{CmdIdentify, CmdSelectChip}));
}

TEST_F(SimulatorTest, HangupDuringHandshakeLeavesThePortOpen)
{
    Behaviour b;
    b.hangupAfter = 1; // right after the identify byte
    startSim(b);
    clock_.waitForHangupOf(sim_.get());

    try {
        link_.connect();
        FAIL() << "the handshake ended normally on a hung-up line";
    } catch (const SerialError &e) {
        // A read on a line that is gone: Linux says EIO.
        EXPECT_EQ(e.kind(), SerialErrorKind::LineGone) << e.what();
    }
    // Interrupted, not "no device": the port stays open for the next try.
    EXPECT_TRUE(port_.connected());
}

} // namespace
} // namespace skarvel::testing
