/*
 * Turns serial settings into the DCB and COMMTIMEOUTS structures that Windows takes, and turns
 * such a pair into one line of text. The small helpers map enumerators to Windows constants and
 * bring numbers into the range of the unsigned fields. Reading back goes the other way: it fills
 * both structures from an open port, and the text is built from the structures rather than the
 * settings, so it can show what the driver really holds. Nothing is kept between calls.
 */
#include "commstate.h"

#include "serialport.h"

#include <algorithm>

namespace skarvel {

namespace {

// The clamp comes before the cast because a negative int would wrap: -1 would become 0xFFFFFFFF,
// which as a read interval has a special meaning to Windows.
DWORD milliseconds(int value)
{
    return static_cast<DWORD>(std::max(value, 0));
}

// A quarter of the input queue, as a flow-control limit in bytes.
WORD quarterOf(int queueSize)
{
    // A queue of 4096 gives 1024. From 262144 bytes up the quarter no longer fits a WORD and stays
    // at 65535 instead of wrapping to a small limit.
    return static_cast<WORD>(std::clamp(queueSize / 4, 0, 0xFFFF));
}

// The two-bit fields are set from their constants, which fit them.
void setDtrControl(DCB &state, DtrControl control)
{
    switch (control) {
    case DtrControl::Disable: state.fDtrControl = DTR_CONTROL_DISABLE; break;
    case DtrControl::Enable: state.fDtrControl = DTR_CONTROL_ENABLE; break;
    case DtrControl::Handshake: state.fDtrControl = DTR_CONTROL_HANDSHAKE; break;
    }
}

void setRtsControl(DCB &state, RtsControl control)
{
    switch (control) {
    case RtsControl::Disable: state.fRtsControl = RTS_CONTROL_DISABLE; break;
    case RtsControl::Enable: state.fRtsControl = RTS_CONTROL_ENABLE; break;
    case RtsControl::Handshake: state.fRtsControl = RTS_CONTROL_HANDSHAKE; break;
    case RtsControl::Toggle: state.fRtsControl = RTS_CONTROL_TOGGLE; break;
    }
}

BYTE parityFor(Parity parity)
{
    switch (parity) {
    case Parity::None: return NOPARITY;
    case Parity::Odd: return ODDPARITY;
    case Parity::Even: return EVENPARITY;
    case Parity::Mark: return MARKPARITY;
    case Parity::Space: return SPACEPARITY;
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return NOPARITY;
}

BYTE stopBitsFor(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::One: return ONESTOPBIT;
    case StopBits::OneAndHalf: return ONE5STOPBITS;
    case StopBits::Two: return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

} // namespace

DCB commStateFor(const SerialSettings &s)
{
    const FlowControl &f = s.flowControl;
    DCB state{};
    state.DCBlength = sizeof state;
    // A speed the driver cannot take (0 for a negative one among them) is
    // its to refuse: SetCommState fails with its own error.
    state.BaudRate = static_cast<DWORD>(std::max(s.baudRate, 0));
    state.fBinary = TRUE;
    // Only switches checking on; the kind of parity is set separately in Parity below.
    state.fParity = s.parityCheck ? TRUE : FALSE;
    state.fOutxCtsFlow = f.outCtsFlow ? TRUE : FALSE;
    state.fOutxDsrFlow = f.outDsrFlow ? TRUE : FALSE;
    setDtrControl(state, f.controlDtr);
    state.fDsrSensitivity = f.dsrSensitivity ? TRUE : FALSE;
    state.fTXContinueOnXoff = f.txContinueOnXoff ? TRUE : FALSE;
    state.fOutX = f.xonXoffOut ? TRUE : FALSE;
    state.fInX = f.xonXoffIn ? TRUE : FALSE;
    state.fErrorChar = FALSE;
    state.fNull = s.discardNull ? TRUE : FALSE;
    setRtsControl(state, f.controlRts);
    state.fAbortOnError = FALSE;
    // With a queue of 4096 both limits are 1024, but they count different things: XonLim counts
    // bytes in use, XoffLim bytes still free. XOFF therefore goes out above 3072 bytes in use.
    state.XonLim = quarterOf(s.inputBufferSize);
    state.XoffLim = quarterOf(s.inputBufferSize);
    state.ByteSize = static_cast<BYTE>(s.dataBits);
    state.Parity = parityFor(s.parity);
    state.StopBits = stopBitsFor(s.stopBits);
    state.XonChar = 0x11;
    state.XoffChar = 0x13;
    state.ErrorChar = 0;
    state.EofChar = 0;
    state.EvtChar = 0;
    return state;
}

COMMTIMEOUTS commTimeoutsFor(const Timeouts &t)
{
    COMMTIMEOUTS timeouts{};
    // If all three read values are 0, reads have no time-out and wait for their full count.
    timeouts.ReadIntervalTimeout = milliseconds(t.readInterval);
    timeouts.ReadTotalTimeoutMultiplier = milliseconds(t.readTotalMultiplier);
    timeouts.ReadTotalTimeoutConstant = milliseconds(t.readTotalConstant);
    timeouts.WriteTotalTimeoutMultiplier = milliseconds(t.writeTotalMultiplier);
    timeouts.WriteTotalTimeoutConstant = milliseconds(t.writeTotalConstant);
    return timeouts;
}

std::string describeLine(const DCB &state, const COMMTIMEOUTS &timeouts)
{
    // Indexed by the DCB's Parity value, so the order must follow NOPARITY (0) to SPACEPARITY (4).
    static constexpr char parityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    std::string text = std::to_string(state.BaudRate) + ' ' + std::to_string(state.ByteSize);
    text += state.Parity < sizeof parityLetters ? parityLetters[state.Parity] : '?';
    switch (state.StopBits) {
    case ONESTOPBIT: text += '1'; break;
    case ONE5STOPBITS: text += "1.5"; break;
    case TWOSTOPBITS: text += '2'; break;
    default: text += '?'; break;
    }
    // Either half counts as on, so CTS output flow with RTS merely held on also reads "RTS/CTS
    // on".
    const bool rtsCts = state.fRtsControl == RTS_CONTROL_HANDSHAKE || state.fOutxCtsFlow;
    text += rtsCts ? ", RTS/CTS on" : ", RTS/CTS off";
    if (state.fOutX && state.fInX)
        text += ", XON/XOFF on";
    else if (state.fOutX)
        text += ", XON/XOFF out";
    else if (state.fInX)
        text += ", XON/XOFF in";
    else
        text += ", XON/XOFF off";
    text += ", time-outs " + std::to_string(timeouts.ReadIntervalTimeout) + '/'
            + std::to_string(timeouts.ReadTotalTimeoutMultiplier) + '/'
            + std::to_string(timeouts.ReadTotalTimeoutConstant) + '/'
            + std::to_string(timeouts.WriteTotalTimeoutMultiplier) + '/'
            + std::to_string(timeouts.WriteTotalTimeoutConstant) + " ms";
    return text;
}

bool readBackLine(const SerialPort &port, DCB &state, COMMTIMEOUTS &timeouts)
{
    HANDLE handle = openHandle(port);
    state = DCB{};
    // GetCommState needs the length set beforehand. If it fails, the time-outs are not asked for
    // and stay zero, and its error code remains the last one.
    state.DCBlength = sizeof state;
    timeouts = COMMTIMEOUTS{};
    return GetCommState(handle, &state) && GetCommTimeouts(handle, &timeouts);
}

} // namespace skarvel
