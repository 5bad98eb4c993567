#pragma once
// The line settings of the tester's serial port: a plain value that the setup
// dialog edits and the port applies. The defaults are the tester's built-in
// settings: COM2, 19200 baud, 8N1, no flow control, DTR and RTS held off.

#include <string>

namespace skarvel {

enum class DataBits { Five = 5, Six = 6, Seven = 7, Eight = 8 };
enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class RtsControl { Disable, Enable, Handshake, Toggle };
enum class DtrControl { Disable, Enable, Handshake };

struct FlowControl {
    RtsControl controlRts = RtsControl::Disable;
    bool outCtsFlow = false;
    bool xonXoffOut = false;
    bool xonXoffIn = false;
    DtrControl controlDtr = DtrControl::Disable;
    bool outDsrFlow = false;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;

    bool operator==(const FlowControl &) const = default;
};

// Milliseconds. A read of n bytes gives up after readTotalMultiplier * n +
// readTotalConstant, or readInterval after the last byte that arrived; a write
// of n bytes after writeTotalMultiplier * n + writeTotalConstant.
struct Timeouts {
    int readInterval = 20;
    int readTotalMultiplier = 20;
    int readTotalConstant = 20;
    int writeTotalMultiplier = 100;
    int writeTotalConstant = 1000;

    bool operator==(const Timeouts &) const = default;
};

struct SerialSettings {
    std::string port = "COM2";
    int baudRate = 19200;
    DataBits dataBits = DataBits::Eight;
    Parity parity = Parity::None;
    bool parityCheck = false;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl;
    Timeouts timeouts;
    int inputBufferSize = 1024;
    int outputBufferSize = 1024;
    bool discardNull = false;

    bool operator==(const SerialSettings &) const = default;
};

} // namespace skarvel
