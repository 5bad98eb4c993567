/*
 * Turns handshakes and test commands into single bytes on the port, spaced by pauses from the
 * clock. Connecting opens and clears the port, then runs the handshake, which sends one byte and
 * polls for two replies; a test command is looked up in a fixed table and its bytes go out
 * unanswered. Each poll leaves its outcome in ReceivedByte and TimedOut, to be used before the
 * next poll overwrites them.
 */
#include "devicelink.h"

#include <stdexcept>

namespace skarvel {

const std::array<TestCommandInfo, 8> &testCommands()
{
    // Built on the first call and kept until the program ends, so references handed out by
    // testCommand() stay valid.
    static const std::array<TestCommandInfo, 8> table{{
        {TestCommand::Select16F84, "16F84", {CmdSelectChip, Target16F84, 0}, 0},
        {TestCommand::SelectIcsp, "ICSP", {CmdSelectChip, TargetIcsp, 0}, 0},
        {TestCommand::Select16F876, "16F876", {CmdSelectChip, Target16F876, 0}, 0},
        {TestCommand::Select16F873, "16F873", {CmdSelectChip, Target16F873, 0}, 0},
        {TestCommand::Supply5VOn, "5 V an", {Cmd5VOn}, DeviceLink::SupplyPauseMs},
        {TestCommand::Supply5VOff, "5 V aus", {Cmd5VOff}, DeviceLink::SupplyPauseMs},
        {TestCommand::Supply12VOn, "12 V an", {Cmd12VOn}, DeviceLink::SupplyPauseMs},
        {TestCommand::Supply12VOff, "12 V aus", {Cmd12VOff}, DeviceLink::SupplyPauseMs},
    }};
    return table;
}

const TestCommandInfo &testCommand(TestCommand command)
{
    for (const auto &info : testCommands())
        if (info.command == command)
            return info;
    throw std::logic_error("unknown test command");
}

std::string identifiedText(int softwareVersion, int hardwareVersion)
{
    // The high four bits are the version, the low four the revision: 0x1a is 26, and 26 / 16 and
    // 26 % 16 give "V1 R10".
    return "Skarvel gefunden,Software: V" + std::to_string(softwareVersion / 16) + " R"
           + std::to_string(softwareVersion % 16) + " Hardware: V" + std::to_string(hardwareVersion);
}

DeviceLink::DeviceLink(Port &port, Clock &clock) : port_(port), clock_(clock) {}

void DeviceLink::Senden(std::uint8_t value)
{
    const std::size_t taken = port_.write(&value, 1);
    if (trace_)
        trace_->wrote(&value, 1, taken);
    pause(SendPauseMs);
}

void DeviceLink::Empfang()
{
    // Starting from the old value leaves ReceivedByte as it was when no read stores a byte.
    std::uint8_t buffer = ReceivedByte;
    std::size_t got = 0;
    int attempts = 0;
    do {
        got = port_.read(&buffer, 1);
        if (trace_)
            trace_->received(&buffer, got);
        // Runs even when this read brought the byte; six empty reads make five pauses, 5 ms on top
        // of the read time-outs.
        if (attempts > 0)
            pause(ReadPauseMs);
        ++attempts;
    } while (got == 0 && attempts < MaxReadAttempts);
    TimedOut = got == 0;
    ReceivedByte = buffer;
}

ConnectResult DeviceLink::connect(const StatusSink &showStatus)
{
    // A port that cannot be opened throws: nothing below runs.
    port_.open();
    port_.clearBuffers();
    if (trace_)
        trace_->cleared();
    return Sync(showStatus);
}

ConnectResult DeviceLink::Sync(const StatusSink &showStatus)
{
    SoftwareVersion = 0;
    HardwareVersion = 0;
    // Another program's open of the port may have raised the control lines
    // since the last exchange; they are set again before each exchange.
    port_.holdLines();
    Senden(CmdIdentify);
    Empfang();
    SoftwareVersion = ReceivedByte;
    if (!TimedOut)
        Empfang();
    HardwareVersion = ReceivedByte;
    // One test covers both replies: after a silent first poll the second is skipped and TimedOut
    // is still set.
    if (TimedOut) {
        if (showStatus)
            showStatus(NotFoundText);
        port_.close();
        return {ConnectOutcome::NotFound, NotFoundText};
    }
    ConnectResult result{ConnectOutcome::Identified, identifiedText(SoftwareVersion, HardwareVersion)};
    if (showStatus)
        showStatus(result.statusText);
    return result;
}

void DeviceLink::send(TestCommand command)
{
    const TestCommandInfo &info = testCommand(command);
    port_.holdLines();
    for (const std::uint8_t byte : info.bytes)
        Senden(byte);
    // A supply command thus pauses for 2 + 100 = 102 ms, a chip selection for 3 * 2 = 6 ms.
    if (info.extraPauseMs > 0)
        pause(info.extraPauseMs);
}

void DeviceLink::pause(unsigned milliseconds)
{
    if (trace_)
        trace_->paused(milliseconds);
    clock_.sleepMs(milliseconds);
}

} // namespace skarvel
