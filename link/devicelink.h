#pragma once
// The byte protocol of a Skarvel2 programmer, as far as the bench tester uses it.
//
// Principles of operation: every exchange is single bytes. Each byte sent is
// followed by a 2 ms pause, so the programmer's firmware has time to take it
// off its UART before the next one. A received byte is polled with up to six
// reads of at most 40 ms each (the port's read time-outs), with a 1 ms pause
// after every read but the first. Only the identify handshake reads replies;
// the test commands are sent blind. Before each handshake and each test
// command the port sets its control lines again as its settings have them
// (Port::holdLines): another program that opens the port meanwhile raises
// them. Once per exchange, not per byte: on a USB adapter each such call is a
// round trip over USB, which would stretch the 2 ms between a command's bytes.
//
// The link knows no widgets: connect() reports what the window has to show.

#include "port.h"
#include "wiretrace.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skarvel {

// Command bytes, host to programmer.
inline constexpr std::uint8_t CmdIdentify = 1;   // answered with two version bytes
inline constexpr std::uint8_t CmdSelectChip = 2; // followed by two parameter bytes
inline constexpr std::uint8_t Cmd12VOn = 4;
inline constexpr std::uint8_t Cmd12VOff = 5;
inline constexpr std::uint8_t Cmd5VOn = 13;
inline constexpr std::uint8_t Cmd5VOff = 14;

// First parameter of CmdSelectChip; the second is always 0.
inline constexpr std::uint8_t Target16F84 = 0x00;
inline constexpr std::uint8_t TargetIcsp = 0x01;
inline constexpr std::uint8_t Target16F876 = 0x27;
inline constexpr std::uint8_t Target16F873 = 0x23;

// The eight test commands, in the order of the window's command buttons.
enum class TestCommand {
    Select16F84,
    SelectIcsp,
    Select16F876,
    Select16F873,
    Supply5VOn,
    Supply5VOff,
    Supply12VOn,
    Supply12VOff,
};

struct TestCommandInfo {
    TestCommand command;
    const char *caption;             // the button's caption
    std::vector<std::uint8_t> bytes; // sent in this order, each followed by 2 ms
    unsigned extraPauseMs;           // after the last byte's pause
};

// Button1 … Button8, in that order.
const std::array<TestCommandInfo, 8> &testCommands();
const TestCommandInfo &testCommand(TestCommand command);

inline constexpr const char *NotFoundText = "kein Skarvel gefunden";

// "Skarvel gefunden,Software: V2 R3 Hardware: V2" for the reply bytes 0x23 0x02.
std::string identifiedText(int softwareVersion, int hardwareVersion);

enum class ConnectOutcome {
    NotFound,   // no or half an answer: status NotFoundText, port closed, controls untouched
    Identified, // status statusText, connect off, the eight commands on; port stays open
};

struct ConnectResult {
    ConnectOutcome outcome;
    std::string statusText;
};

// Shows a status text in the window; the link calls it where the text
// belongs in the sequence (before the port is closed, for one).
using StatusSink = std::function<void(const std::string &)>;

class DeviceLink {
public:
    static constexpr unsigned SendPauseMs = 2;
    static constexpr unsigned ReadPauseMs = 1;
    static constexpr int MaxReadAttempts = 6;
    static constexpr unsigned SupplyPauseMs = 100;

    DeviceLink(Port &port, Clock &clock);

    // Where every byte written and read, every read that timed out and every
    // pause is recorded; none by default.
    void setTrace(WireTrace *trace) { trace_ = trace; }

    // Writes one byte and pauses 2 ms. A short write is not examined.
    void Senden(std::uint8_t value);
    // Polls for one byte; sets ReceivedByte and TimedOut.
    void Empfang();
    // Open, clear, handshake. Serial errors propagate (a port that cannot be
    // opened throws before the line is touched); a failure in the
    // middle of the handshake leaves the port open and the controls as they were.
    ConnectResult connect(const StatusSink &showStatus = {});
    // The identify handshake on an open port. Its status text goes to
    // showStatus first; then, when nobody answered, the port is closed, so a
    // close that fails cannot swallow "kein Skarvel gefunden".
    ConnectResult Sync(const StatusSink &showStatus = {});
    // Sends one test command; reads nothing back.
    void send(TestCommand command);

    // Result of the last Empfang(); ReceivedByte is meaningful only when !TimedOut.
    std::uint8_t ReceivedByte = 0;
    bool TimedOut = false;
    // The last handshake's reply bytes; 0 until a handshake has read them.
    std::int32_t SoftwareVersion = 0;
    std::int32_t HardwareVersion = 0;

private:
    void pause(unsigned milliseconds);

    Port &port_;
    Clock &clock_;
    WireTrace *trace_ = nullptr;
};

} // namespace skarvel
