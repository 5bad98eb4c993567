#pragma once
// Line settings of a Linux tty, through the kernel's termios2 interface: a
// rate with a classic B constant is set through that constant, any other
// (14400, 56000, 128000, 256000) as a number through BOTHER.
// Shared by the serial port and by the simulated programmer, which reads back
// what the tester applied to its pseudo-terminal.
//
// A pseudo-terminal keeps the rate, stop bits and flow control as set, but its
// driver forces 8 data bits and clears the parity-enable flag on every change,
// so readTtyLine() on a pty always reports 8 data bits and no parity, and
// applyTtyLine() on a pty takes 8 data bits without parity only.

#include "serialsettings.h"

#include <string>

namespace skarvel {

struct TtyLine {
    unsigned baudRate = 0;
    int dataBits = 8;
    Parity parity = Parity::None;
    bool twoStopBits = false; // 1.5 stop bits with 5 data bits on a UART
    bool rtsCts = false;
    bool xonXoffOut = false;
    bool xonXoffIn = false;

    bool operator==(const TtyLine &) const = default;
};

// Puts the tty in raw mode with the given line. Returns 0 or an errno value.
// The line is read back: a rate off by more than 3 %, or any part of the
// line that the driver did not take (a pseudo-terminal's parity), is EINVAL.
// The tty then keeps what the driver took; the caller puts back its line.
int applyTtyLine(int fd, const TtyLine &line);
// Reads the tty's line. Returns 0 or an errno value.
int readTtyLine(int fd, TtyLine &line);
// "19200 8N1, RTS/CTS off, XON/XOFF off"
std::string describe(const TtyLine &line);

} // namespace skarvel
