// The settings as the port hands them to the driver: every field of the
// line state and of the time-outs, for the built-in settings and for each
// choice of the Setup dialog. Pure: no port is opened.

#include "commstate.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

using namespace skarvel;

namespace {

// The expected numbers pin the defaults of SerialSettings as much as the mapping, so a changed
// default fails here even when commStateFor is right.
TEST(CommState, BuiltInSettingsFillEveryField)
{
    const DCB state = commStateFor(SerialSettings{});
    // Windows reads the structure's size from this field, so it has to be filled before the DCB
    // goes to SetCommState.
    EXPECT_EQ(state.DCBlength, sizeof(DCB));
    EXPECT_EQ(state.BaudRate, 19200u);
    EXPECT_EQ(state.ByteSize, 8);
    EXPECT_EQ(state.Parity, NOPARITY);
    EXPECT_EQ(state.StopBits, ONESTOPBIT);
    // Windows supports binary transfers only, so this flag is 1 whatever the settings say.
    EXPECT_EQ(state.fBinary, 1u);
    EXPECT_EQ(state.fParity, 0u);
    EXPECT_EQ(state.fOutxCtsFlow, 0u);
    EXPECT_EQ(state.fOutxDsrFlow, 0u);
    // DTR and RTS held off by the driver itself.
    EXPECT_EQ(state.fDtrControl, static_cast<unsigned>(DTR_CONTROL_DISABLE));
    // The control macros are signed constants and the DCB's bit fields are unsigned; the cast
    // keeps the comparison between unsigned types.
    EXPECT_EQ(state.fRtsControl, static_cast<unsigned>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(state.fDsrSensitivity, 0u);
    EXPECT_EQ(state.fTXContinueOnXoff, 0u);
    EXPECT_EQ(state.fOutX, 0u);
    EXPECT_EQ(state.fInX, 0u);
    EXPECT_EQ(state.fNull, 0u);
    EXPECT_EQ(state.fErrorChar, 0u);
    EXPECT_EQ(state.fAbortOnError, 0u);
    // SetCommState refuses XON equal to XOFF, whether XON/XOFF is used or not.
    EXPECT_EQ(state.XonChar, 0x11);
    EXPECT_EQ(state.XoffChar, 0x13);
    EXPECT_EQ(state.XonLim, 256);
    EXPECT_EQ(state.XoffLim, 256);
}

// Each setting leaves its built-in value, so a flag that commStateFor ignored would stay 0 and
// fail. RTS and DTR get different modes, which also shows one being written into the other's
// field.
TEST(CommState, EveryFlagFollowsItsSetting)
{
    SerialSettings s;
    s.parityCheck = true;
    s.discardNull = true;
    // Designated initialisers must follow the order in which the members are declared, so
    // reordering the flow control structure stops this from compiling.
    s.flowControl = {.controlRts = RtsControl::Toggle,
                     .outCtsFlow = true,
                     .xonXoffOut = true,
                     .xonXoffIn = true,
                     .controlDtr = DtrControl::Handshake,
                     .outDsrFlow = true,
                     .dsrSensitivity = true,
                     .txContinueOnXoff = true};
    const DCB state = commStateFor(s);
    EXPECT_EQ(state.fParity, 1u);
    EXPECT_EQ(state.fNull, 1u);
    EXPECT_EQ(state.fRtsControl, static_cast<unsigned>(RTS_CONTROL_TOGGLE));
    EXPECT_EQ(state.fOutxCtsFlow, 1u);
    EXPECT_EQ(state.fOutX, 1u);
    EXPECT_EQ(state.fInX, 1u);
    EXPECT_EQ(state.fDtrControl, static_cast<unsigned>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(state.fOutxDsrFlow, 1u);
    EXPECT_EQ(state.fDsrSensitivity, 1u);
    EXPECT_EQ(state.fTXContinueOnXoff, 1u);

    // Enable is the mode still untested for DTR; for RTS, Handshake follows in the dialog's flow
    // control test.
    s.flowControl.controlRts = RtsControl::Enable;
    s.flowControl.controlDtr = DtrControl::Enable;
    const DCB enabled = commStateFor(s);
    EXPECT_EQ(enabled.fRtsControl, static_cast<unsigned>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(enabled.fDtrControl, static_cast<unsigned>(DTR_CONTROL_ENABLE));
}

// The Setup dialog's lists, each entry as the dialog applies it.
TEST(CommState, SetupDialogBaudRatesPassAsTheyAre)
{
    // The rates from 115200 up do not fit in 16 bits, so a narrowing on the way to BaudRate would
    // show here.
    for (const int baud :
         {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000}) {
        SerialSettings s;
        s.baudRate = baud;
        EXPECT_EQ(commStateFor(s).BaudRate, static_cast<DWORD>(baud));
    }
}

TEST(CommState, SetupDialogFraming)
{
    for (const DataBits bits : {DataBits::Five, DataBits::Six, DataBits::Seven, DataBits::Eight}) {
        SerialSettings s;
        s.dataBits = bits;
        // The expected value is the enumerator's own number. Only 8, in the built-in test, and 5,
        // in the trace line, are also checked against literals.
        EXPECT_EQ(commStateFor(s).ByteSize, static_cast<int>(bits));
    }
    // Windows' stop bit codes are not counts: ONESTOPBIT is 0, ONE5STOPBITS 1 and TWOSTOPBITS 2.
    // Passing a count of 1 through would ask for one and a half stop bits, hence the explicit
    // pairs.
    const std::pair<StopBits, BYTE> stops[] = {
        {StopBits::One, ONESTOPBIT}, {StopBits::OneAndHalf, ONE5STOPBITS}, {StopBits::Two, TWOSTOPBITS}};
    for (const auto &[stopBits, expected] : stops) {
        SerialSettings s;
        s.stopBits = stopBits;
        // Data bits stay at the built-in eight, also for one and a half stop bits: commStateFor
        // translates each field by itself and does not judge the combination.
        EXPECT_EQ(commStateFor(s).StopBits, expected);
    }
    const std::pair<Parity, BYTE> parities[] = {{Parity::None, NOPARITY},
                                                {Parity::Odd, ODDPARITY},
                                                {Parity::Even, EVENPARITY},
                                                {Parity::Mark, MARKPARITY},
                                                {Parity::Space, SPACEPARITY}};
    for (const auto &[parity, expected] : parities) {
        SerialSettings s;
        s.parity = parity;
        const DCB state = commStateFor(s);
        EXPECT_EQ(state.Parity, expected);
        // Choosing a parity sends and expects it; checking stays as it was.
        EXPECT_EQ(state.fParity, 0u);
    }
}

// "Hardware", "Software" and "None" as the dialog sets them; DTR and DSR
// stay as they were.
TEST(CommState, SetupDialogFlowControl)
{
    SerialSettings hardware;
    // Hardware flow control takes two settings, one for each direction: the RTS handshake holds
    // back the far end as the input queue fills, and CTS holds back our own output.
    hardware.flowControl.controlRts = RtsControl::Handshake;
    hardware.flowControl.outCtsFlow = true;
    const DCB h = commStateFor(hardware);
    EXPECT_EQ(h.fRtsControl, static_cast<unsigned>(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(h.fOutxCtsFlow, 1u);
    EXPECT_EQ(h.fOutX, 0u);
    EXPECT_EQ(h.fInX, 0u);
    EXPECT_EQ(h.fDtrControl, static_cast<unsigned>(DTR_CONTROL_DISABLE));

    SerialSettings software;
    software.flowControl.xonXoffOut = true;
    software.flowControl.xonXoffIn = true;
    const DCB x = commStateFor(software);
    EXPECT_EQ(x.fRtsControl, static_cast<unsigned>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(x.fOutxCtsFlow, 0u);
    EXPECT_EQ(x.fOutX, 1u);
    EXPECT_EQ(x.fInX, 1u);
    EXPECT_NE(x.XonChar, x.XoffChar);

    // "None" is the same as the built-in settings, so no field needs setting first.
    const DCB none = commStateFor(SerialSettings{});
    EXPECT_EQ(none.fRtsControl, static_cast<unsigned>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(none.fOutxCtsFlow, 0u);
    EXPECT_EQ(none.fOutX, 0u);
    EXPECT_EQ(none.fInX, 0u);
}

TEST(CommState, FlowControlLimitsFollowTheInputQueue)
{
    SerialSettings s;
    s.inputBufferSize = 4096;
    const DCB state = commStateFor(s);
    // Both limits are a quarter of the queue: 4096 / 4 = 1024. With XON/XOFF on input, the driver
    // sends XOFF when fewer than 1024 bytes are free, so at about 3072 waiting, and XON once fewer
    // than 1024 are left.
    EXPECT_EQ(state.XonLim, 1024);
    EXPECT_EQ(state.XoffLim, 1024);
}

// The three built-in read values are all 20 and cannot reveal a swap among themselves; the 5 and
// the 7 of the second case, each beside zeros, can.
TEST(CommState, TimeoutsInTheirOrder)
{
    const COMMTIMEOUTS t = commTimeoutsFor(Timeouts{});
    EXPECT_EQ(t.ReadIntervalTimeout, 20u);
    // The multiplier counts per byte asked for and the constant is added once: a read of 10 bytes
    // may take 10 * 20 + 20 = 220 ms, a write of one byte 100 + 1000 = 1100 ms.
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 20u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 20u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

    // Negative is "unused", never MAXDWORD, which means "return at once"
    // as a read interval.
    const COMMTIMEOUTS negative = commTimeoutsFor(Timeouts{.readInterval = -1,
                                                           .readTotalMultiplier = 5,
                                                           .readTotalConstant = -20,
                                                           .writeTotalMultiplier = -100,
                                                           .writeTotalConstant = 7});
    EXPECT_EQ(negative.ReadIntervalTimeout, 0u);
    EXPECT_EQ(negative.ReadTotalTimeoutMultiplier, 5u);
    // Each value is cut to zero on its own, so the multiplier of 5 still counts: a read of 4 bytes
    // gets 4 * 5 + 0 = 20 ms.
    EXPECT_EQ(negative.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(negative.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(negative.WriteTotalTimeoutConstant, 7u);
}

// The text is made from the structures meant for the driver, not from the settings. The port's
// trace test expects the same built-in line after "line ", so a change of wording touches both.
TEST(CommState, LineAsTheTraceShowsIt)
{
    EXPECT_EQ(describeLine(commStateFor(SerialSettings{}), commTimeoutsFor(Timeouts{})),
              "19200 8N1, RTS/CTS off, XON/XOFF off, time-outs 20/20/20/100/1000 ms");
    SerialSettings s;
    s.baudRate = 9600;
    s.dataBits = DataBits::Five;
    s.parity = Parity::Mark;
    s.stopBits = StopBits::OneAndHalf;
    // outCtsFlow stays false here, yet the text says "RTS/CTS on": the RTS handshake alone is
    // enough for it.
    s.flowControl.controlRts = RtsControl::Handshake;
    s.flowControl.xonXoffIn = true;
    EXPECT_EQ(describeLine(commStateFor(s), commTimeoutsFor(Timeouts{0, 0, 0, 0, 0})),
              "9600 5M1.5, RTS/CTS on, XON/XOFF in, time-outs 0/0/0/0/0 ms");
}

} // namespace
