// This file talks to the kernel's termios2 interface directly. The kernel's
// <asm/termbits.h> defines its own struct termios and flag macros, which clash
// with glibc's <termios.h>; so this translation unit must never include
// <termios.h>, directly or through another header.
#include "linesettings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdlib>
#include <sys/ioctl.h>

namespace skarvel {

namespace {

tcflag_t sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

int dataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

tcflag_t parityFlags(Parity parity)
{
    switch (parity) {
    case Parity::None: return 0;
    case Parity::Odd: return PARENB | PARODD;
    case Parity::Even: return PARENB;
    // "Stick" parity: with CMSPAR the parity bit is constant, 1 when PARODD
    // is set (mark) and 0 otherwise (space).
    case Parity::Mark: return PARENB | CMSPAR | PARODD;
    case Parity::Space: return PARENB | CMSPAR;
    }
    return 0;
}

Parity parityOf(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return Parity::None;
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? Parity::Mark : Parity::Space;
    return (cflag & PARODD) ? Parity::Odd : Parity::Even;
}

// Rates with a classic B constant; a driver may report the rate either way.
struct ClassicRate {
    speed_t code;
    unsigned rate;
};
constexpr ClassicRate classicRates[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

// The classic B constant of a rate, or BOTHER for a rate without one.
speed_t classicCodeFor(unsigned rate)
{
    for (const ClassicRate &r : classicRates) {
        if (r.rate == rate)
            return r.code;
    }
    return BOTHER;
}

unsigned outputRateOf(const termios2 &tio)
{
    const speed_t code = tio.c_cflag & CBAUD;
    if (code == BOTHER)
        return tio.c_ospeed;
    for (const ClassicRate &r : classicRates) {
        if (r.code == code)
            return r.rate;
    }
    return tio.c_ospeed;
}

} // namespace

int applyTtyLine(int fd, const TtyLine &line)
{
    if (line.baudRate == 0 || line.dataBits < 5 || line.dataBits > 8)
        return EINVAL;

    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;

    // Raw mode: bytes pass untouched in both directions, no echo, no line
    // editing, no signals from received characters, no CR/LF translation.
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY
                     | INPCK | IGNPAR | IMAXBEL);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &=
        ~(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // Reads never wait in the kernel: the serial port enforces its own
    // time-outs with poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    tio.c_cflag |= CREAD | CLOCAL | sizeFlag(line.dataBits) | parityFlags(line.parity);
    if (line.twoStopBits)
        tio.c_cflag |= CSTOPB;
    if (line.rtsCts)
        tio.c_cflag |= CRTSCTS;
    if (line.xonXoffOut)
        tio.c_iflag |= IXON;
    if (line.xonXoffIn)
        tio.c_iflag |= IXOFF;

    // A rate with a classic B constant is set through it, so that every
    // reader of the line (stty, cfgetospeed, a driver that keeps the code as
    // given) sees that rate. Only the rates without one (14400, 56000,
    // 128000, 256000) go as a number through BOTHER. CIBAUD left at 0 means:
    // input at the output rate.
    tio.c_cflag |= classicCodeFor(line.baudRate);
    tio.c_ospeed = line.baudRate;
    tio.c_ispeed = line.baudRate;

    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;

    // The driver writes back what it really took. A UART with a fixed clock
    // can be far off for exotic rates; more than 3 % off garbles the frames,
    // so such a rate counts as not supported. A driver that cannot do a
    // framing or a handshake drops it without an error (a pseudo-terminal
    // forces 8 data bits and no parity; some USB adapters know no 5 or 6
    // data bits, or no mark and space parity): that is not supported either,
    // rather than a line that differs from the one asked for.
    TtyLine actual;
    if (const int error = readTtyLine(fd, actual))
        return error;
    const long long diff = static_cast<long long>(actual.baudRate) - static_cast<long long>(line.baudRate);
    if (std::llabs(diff) * 100 > static_cast<long long>(line.baudRate) * 3)
        return EINVAL;
    actual.baudRate = line.baudRate;
    return actual == line ? 0 : EINVAL;
}

int readTtyLine(int fd, TtyLine &line)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    line.baudRate = outputRateOf(tio);
    line.dataBits = dataBitsOf(tio.c_cflag);
    line.parity = parityOf(tio.c_cflag);
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    line.rtsCts = (tio.c_cflag & CRTSCTS) != 0;
    line.xonXoffOut = (tio.c_iflag & IXON) != 0;
    line.xonXoffIn = (tio.c_iflag & IXOFF) != 0;
    return 0;
}

std::string describe(const TtyLine &line)
{
    static constexpr char parityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    std::string text = std::to_string(line.baudRate) + ' ' + std::to_string(line.dataBits);
    text += parityLetters[static_cast<int>(line.parity)];
    if (!line.twoStopBits)
        text += '1';
    else
        text += line.dataBits == 5 ? "1.5" : "2";
    text += line.rtsCts ? ", RTS/CTS on" : ", RTS/CTS off";
    if (line.xonXoffOut && line.xonXoffIn)
        text += ", XON/XOFF on";
    else if (line.xonXoffOut)
        text += ", XON/XOFF out";
    else if (line.xonXoffIn)
        text += ", XON/XOFF in";
    else
        text += ", XON/XOFF off";
    return text;
}

} // namespace skarvel
