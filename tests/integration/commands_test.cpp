// Each test command arrives at the programmer as exactly its bytes.

#include "simfixture.h"

namespace skarvel::testing {
namespace {

// Runs one GoogleTest case per table row against a simulated programmer. Each case connects, sends
// the row's command through the link, then splits the simulator's recorded events into byte values
// and decoded meanings and compares both with the row. A connection that does not identify the
// programmer ends the case before the command is sent.
struct CommandCase {
    const char *name;
    TestCommand command;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> meanings; // as the programmer decodes them
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase; without it a failure would dump the struct's raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

// A row needs one meaning per byte, in the same order, because each received event yields one of
// both.
const CommandCase commandCases[] = {
    {"Select16F84", TestCommand::Select16F84, {0x02, 0x00, 0x00}, {"chip select", "16F84", "parameter"}},
    {"SelectIcsp", TestCommand::SelectIcsp, {0x02, 0x01, 0x00}, {"chip select", "ICSP", "parameter"}},
    {"Select16F876", TestCommand::Select16F876, {0x02, 0x27, 0x00}, {"chip select", "16F876", "parameter"}},
    {"Select16F873", TestCommand::Select16F873, {0x02, 0x23, 0x00}, {"chip select", "16F873", "parameter"}},
    {"Supply5VOn", TestCommand::Supply5VOn, {0x0D}, {"5 V on"}},
    {"Supply5VOff", TestCommand::Supply5VOff, {0x0E}, {"5 V off"}},
    {"Supply12VOn", TestCommand::Supply12VOn, {0x04}, {"12 V on"}},
    {"Supply12VOff", TestCommand::Supply12VOff, {0x05}, {"12 V off"}},
};

class Command
    : public SimulatorTest
    , public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, ArrivesAsExactlyItsBytes)
{
    const CommandCase &c = GetParam();
    startSim();
    ASSERT_EQ(link_.connect().outcome, ConnectOutcome::Identified);
    ASSERT_TRUE(sim_->waitForBytes(1, 2s));

    link_.send(c.command);

    // A command reads nothing back and leaves the port open.
    EXPECT_TRUE(port_.connected());
    // The handshake's byte, then the command's, and nothing else.
    std::vector<std::uint8_t> expected{CmdIdentify};
    // For Select16F876 this gives CmdIdentify, 0x02, 0x27, 0x00.
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    std::vector<std::string> expectedMeanings{"identify"};
    expectedMeanings.insert(expectedMeanings.end(), c.meanings.begin(), c.meanings.end());
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> meanings;
    for (const sim::ByteEvent &e : receivedBeforeMarker(expected)) {
        bytes.push_back(e.value);
        meanings.push_back(e.meaning);
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(meanings, expectedMeanings);
}

// The row's name ends the test name, as in AllEight/Command.ArrivesAsExactlyItsBytes/Supply5VOn,
// so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllEight, Command, ::testing::ValuesIn(commandCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace skarvel::testing
