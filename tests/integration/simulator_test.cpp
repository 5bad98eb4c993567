// The simulated programmer itself: how it decodes, whom it answers, and how
// it binds and unbinds its COM name.

#include "comports.h"
#include "portbinding.h"
#include "serialerror.h"
#include "simfixture.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace skarvel::testing {
namespace {

using sim::BindError;
using sim::SimOptions;
using sim::SimulatedProgrammer;

TEST(CommandDecoder, MeaningsFollowTheCommandStructure)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> meanings;
    };
    const Case cases[] = {
        // After 0x02 the next two bytes are parameters whatever their value.
        {{0x02, 0x01, 0x00, 0x01}, {"chip select", "ICSP", "parameter", "identify"}},
        {{0x02, 0x02, 0x02, 0x02}, {"chip select", "parameter", "parameter", "chip select"}},
        {{0x02, 0x0D, 0x04, 0x0D}, {"chip select", "parameter", "parameter", "5 V on"}},
        {{0x02, 0x00, 0x00}, {"chip select", "16F84", "parameter"}},
        {{0x02, 0x27, 0x00}, {"chip select", "16F876", "parameter"}},
        {{0x02, 0x23, 0x00}, {"chip select", "16F873", "parameter"}},
        {{0x0D, 0x0E, 0x04, 0x05}, {"5 V on", "5 V off", "12 V on", "12 V off"}},
        {{0x00, 0x03, 0x0F, 0xFF, 0x01}, {"unknown", "unknown", "unknown", "unknown", "identify"}},
    };
    for (const Case &c : cases) {
        sim::CommandDecoder decoder;
        std::vector<std::string> got;
        got.reserve(c.bytes.size());
        for (const std::uint8_t b : c.bytes)
            got.push_back(decoder.decode(b).meaning);
        EXPECT_EQ(got, c.meanings);
    }
}

TEST_F(SimulatorTest, AnswersIdentifyButNotAnIcspParameter)
{
    startSim();
    port_.open();
    const std::uint8_t icsp[] = {CmdSelectChip, TargetIcsp, 0x00};
    port_.write(icsp, sizeof icsp);
    ASSERT_TRUE(sim_->waitForBytes(3, 2s));
    std::uint8_t reply[2] = {};
    EXPECT_EQ(port_.read(reply, 1), 0u) << "answered the parameter 0x01";

    port_.write(&CmdIdentify, 1);
    ASSERT_EQ(port_.read(reply, 2), 2u);
    EXPECT_EQ(reply[0], 0x23);
    EXPECT_EQ(reply[1], 0x02);
}

TEST_F(SimulatorTest, TimesEachByteAndTheGapBefore)
{
    startSim();
    port_.open();
    port_.write(&Cmd5VOn, 1);
    ASSERT_TRUE(sim_->waitForBytes(1, 2s));
    // The first byte's time is taken before the programmer records it, and
    // the second's after it arrived: the gap can only come out longer than
    // the time between these two marks, however late either thread runs.
    const auto recorded = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(30ms);
    const auto written = std::chrono::steady_clock::now();
    port_.write(&Cmd5VOff, 1);
    ASSERT_TRUE(sim_->waitForBytes(2, 2s));
    const double apartMs = std::chrono::duration<double, std::milli>(written - recorded).count();

    const auto got = sim_->received();
    EXPECT_EQ(got[0].gapMs, 0.0);
    EXPECT_GE(got[1].gapMs, apartMs - 0.001);
    EXPECT_NEAR(got[1].gapMs, got[1].timeMs - got[0].timeMs, 0.01);
}

// What the COM link holds before the programmer starts.
enum class Before { Nothing, DanglingLink, LinkToLiveDevice, RegularFile };

struct BindCase {
    const char *name;
    Before before;
    bool force;
    bool binds;
};

void PrintTo(const BindCase &c, std::ostream *os)
{
    *os << c.name;
}

const BindCase bindCases[] = {
    {"Nothing", Before::Nothing, false, true},
    {"DanglingLinkIsReplaced", Before::DanglingLink, false, true},
    {"LiveDeviceIsKept", Before::LinkToLiveDevice, false, false},
    {"LiveDeviceReplacedWhenForced", Before::LinkToLiveDevice, true, true},
    {"RegularFileIsNeverTouched", Before::RegularFile, true, false},
};

class Binding : public ::testing::TestWithParam<BindCase> {
protected:
    PortLinks links_;
};

TEST_P(Binding, BindsAsComNAndUnbindsAtTheEnd)
{
    const BindCase &c = GetParam();
    const std::string link = portLinkPath(5);
    std::filesystem::create_directories(portLinkFolder());
    std::string oldTarget;
    switch (c.before) {
    case Before::Nothing: break;
    case Before::DanglingLink: oldTarget = "/dev/pts/no-such-pty"; break;
    case Before::LinkToLiveDevice: oldTarget = "/dev/null"; break;
    case Before::RegularFile: std::ofstream(link) << "x"; break;
    }
    if (!oldTarget.empty()) {
        ASSERT_EQ(symlink(oldTarget.c_str(), link.c_str()), 0);
    }

    SimOptions options;
    options.comNumber = 5;
    options.force = c.force;
    if (!c.binds) {
        EXPECT_THROW(const SimulatedProgrammer sim(options), BindError);
        if (c.before == Before::RegularFile) {
            EXPECT_FALSE(std::filesystem::is_symlink(link));
        } else {
            EXPECT_EQ(std::filesystem::read_symlink(link), oldTarget);
        }
        return;
    }
    {
        const SimulatedProgrammer sim(options);
        EXPECT_EQ(resolvePortName("COM5"), sim.devicePath());
        EXPECT_EQ(sim.linkPath(), link);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link)) << "link left behind";
}

INSTANTIATE_TEST_SUITE_P(ExistingLink, Binding, ::testing::ValuesIn(bindCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST(Binding, LeavesALinkThatSomebodyElseRebound)
{
    const PortLinks links;
    SimOptions options;
    options.comNumber = 5;
    {
        const SimulatedProgrammer sim(options);
        const std::string &link = sim.linkPath();
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_EQ(symlink("/dev/ttyUSB0", link.c_str()), 0);
    }
    EXPECT_EQ(std::filesystem::read_symlink(portLinkPath(5)), "/dev/ttyUSB0");
}

TEST(Binding, APtyWhoseMasterIsGoneIsDeadWhileStillHeld)
{
    // The case of a programmer that was killed while a tester still holds
    // its line: /dev/pts/N is still there, but nobody will ever answer.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slavePath = ptsname(master);
    const int held = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(sim::isDeadDevice(slavePath));

    close(master);
    EXPECT_TRUE(sim::isDeadDevice(slavePath));
    // Once the last holder lets go too, the number is free for the next pty
    // that anybody on the machine opens (a parallel test's programmer), and
    // the path may name that live line at any moment: nothing can be said
    // of it any more. A link to a node that is gone altogether is the
    // dangling link of the binding table.
    close(held);
}

TEST_F(SimulatorTest, HangupRemovesTheLink)
{
    sim::Behaviour b;
    b.hangupAfter = 1;
    startSim(b);
    port_.open();
    port_.write(&CmdIdentify, 1);
    ASSERT_TRUE(sim_->waitForHangup(2s));
    EXPECT_FALSE(std::filesystem::is_symlink(sim_->linkPath()));
    const std::uint8_t byte = 0;
    EXPECT_THROW(port_.write(&byte, 1), SerialError);
}

} // namespace
} // namespace skarvel::testing
