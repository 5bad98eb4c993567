#pragma once
// The serial settings as the Windows communications functions take them, and
// what an open port's driver holds, read back.
//
// commStateFor() and commTimeoutsFor() are pure: they fill the structures
// that SetCommState and SetCommTimeouts are given, from every field of the
// settings, and touch no port.

#include "serialsettings.h"

#include <string>

#include <windows.h>

namespace skarvel {

class SerialPort;

// The line: speed, framing, parity checking, flow control and null
// stripping. DTR and RTS under "Disable" are held off by the driver from the
// moment the state is set, "Enable" holds them on; "Handshake" (and RTS's
// "Toggle") leave them to the driver. XON and XOFF are DC1 (0x11) and DC3
// (0x13); the driver sends XOFF when fewer than a quarter of the input
// queue's bytes are free and XON when no more than a quarter are in use.
// Binary mode is always on (Windows has no other); errors abort nothing and
// no byte is replaced.
DCB commStateFor(const SerialSettings &settings);

// The five time-outs, in milliseconds as the settings have them; a negative
// value counts as 0 (that part unused), as on Linux.
COMMTIMEOUTS commTimeoutsFor(const Timeouts &timeouts);

// The line as the wire trace shows it: "19200 8N1, RTS/CTS off, XON/XOFF off",
// then the time-outs ("time-outs 20/20/20/100/1000 ms", in the order of
// Timeouts).
std::string describeLine(const DCB &state, const COMMTIMEOUTS &timeouts);

// What the driver of an open port holds now (GetCommState, GetCommTimeouts):
// false, with GetLastError() set, when it cannot be read or the port is
// closed (ERROR_INVALID_HANDLE).
bool readBackLine(const SerialPort &port, DCB &state, COMMTIMEOUTS &timeouts);

} // namespace skarvel
