#include "serialport.h"

#include "comports.h"
#include "linesettings.h"
#include "serialerror.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace skarvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Every operating-system error number is taken here and nowhere else, as the
// very next thing after the call that failed, into a local of its own before
// anything else is evaluated: any later call (a close() on the way out, the
// allocation of an error's text, which the compiler may order before an
// argument beside it) may overwrite errno.
int takeOsError() noexcept
{
    return errno;
}

// Raises or lowers modem lines. A tty without modem lines (a pseudo-terminal,
// some USB adapters) answers ENOTTY or EINVAL; there is nothing to hold off
// there, so that is success. Returns 0 or an errno value.
int setModemLines(int fd, int lines, bool raised) noexcept
{
    if (ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &lines) == 0)
        return 0;
    const int error = takeOsError();
    return (error == ENOTTY || error == EINVAL) ? 0 : error;
}

// The line as the kernel can take it. Returns 0 or EINVAL for what a Linux
// tty cannot do.
int ttyLineFor(const SerialSettings &s, TtyLine &line)
{
    const int bits = static_cast<int>(s.dataBits);
    if (s.baudRate <= 0 || bits < 5 || bits > 8)
        return EINVAL;
    line.baudRate = static_cast<unsigned>(s.baudRate);
    line.dataBits = bits;
    line.parity = s.parity;
    // A UART sends 1.5 stop bits when asked for two with 5 data bits; that is
    // the only way to get 1.5, and with 5 data bits there is no way to get 2.
    switch (s.stopBits) {
    case StopBits::One: line.twoStopBits = false; break;
    case StopBits::OneAndHalf:
        if (bits != 5)
            return EINVAL;
        line.twoStopBits = true;
        break;
    case StopBits::Two:
        if (bits == 5)
            return EINVAL;
        line.twoStopBits = true;
        break;
    }

    const FlowControl &f = s.flowControl;
    // Linux has no DTR/DSR handshake, no input gating by DSR and no RTS that
    // follows the transmitter on an ordinary tty.
    if (f.controlDtr == DtrControl::Handshake || f.outDsrFlow || f.dsrSensitivity
        || f.controlRts == RtsControl::Toggle)
        return EINVAL;
    // CRTSCTS covers both directions at once: RTS driven by our input queue
    // and output held back by CTS.
    line.rtsCts = f.controlRts == RtsControl::Handshake || f.outCtsFlow;
    line.xonXoffOut = f.xonXoffOut;
    line.xonXoffIn = f.xonXoffIn;
    // Parity checking off (the default) and on deliver the same bytes here:
    // without INPCK the driver passes a byte with a parity error on as it
    // came, which is what a port does that checks but neither replaces nor
    // aborts. txContinueOnXoff only matters for our own XOFF, after which a
    // Linux tty always keeps sending.
    return 0;
}

// DTR and RTS as the settings say: one call for the lines to lower and one
// for those to raise. Under RTS/CTS handshaking the driver drives RTS, which
// starts raised so that the device may send, and is left to the driver after
// that (`startingHandshake` false). Returns 0 or an errno value.
int setLinesAsSettingsSay(int fd, const FlowControl &f, bool startingHandshake)
{
    int lower = 0;
    int raise = 0;
    (f.controlDtr == DtrControl::Enable ? raise : lower) |= TIOCM_DTR;
    if (f.controlRts == RtsControl::Enable || (f.controlRts == RtsControl::Handshake && startingHandshake))
        raise |= TIOCM_RTS;
    else if (f.controlRts != RtsControl::Handshake)
        lower |= TIOCM_RTS;
    if (lower != 0) {
        if (const int error = setModemLines(fd, lower, false))
            return error;
    }
    return raise != 0 ? setModemLines(fd, raise, true) : 0;
}

// Line settings, then the modem lines as the settings say. Returns 0 or an
// errno value.
int applySettings(int fd, const SerialSettings &s)
{
    TtyLine line;
    if (const int error = ttyLineFor(s, line))
        return error;
    if (const int error = applyTtyLine(fd, line))
        return error;
    return setLinesAsSettingsSay(fd, s.flowControl, true);
}

// Milliseconds of n bytes at the given per-byte and fixed time-outs; a 0 in a
// field means that part is not used, and both 0 means no time-out at all.
bool totalTimeout(int multiplier, int constant, std::size_t count, long long &ms)
{
    const long long m = std::max(multiplier, 0);
    const long long c = std::max(constant, 0);
    if (m == 0 && c == 0)
        return false;
    ms = m * static_cast<long long>(std::min<std::size_t>(count, 1u << 30)) + c;
    return true;
}

// What one read() or write() on the port moved: its count, or nothing for now
// when the driver has nothing to give or no room to take (EAGAIN) or a signal
// came between (EINTR). Any other failure is raised as step. Called straight
// on the system call's result, so errno is still its own.
std::size_t moved(ssize_t result, const char *step)
{
    if (result >= 0)
        return static_cast<std::size_t>(result);
    const int error = takeOsError();
    if (error != EAGAIN && error != EINTR)
        throw SerialError(step, error);
    return 0;
}

// Waits up to waitMs (-1: for ever) for the port to be ready for events.
// False when the time ran out; true when it is ready, or when a signal cut the
// wait short and the caller should simply look again. A failing poll() is
// raised as step.
bool waitUntilReady(int fd, short events, int waitMs, const char *step)
{
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, waitMs);
    if (r < 0) {
        const int error = takeOsError();
        if (error != EINTR)
            throw SerialError(step, error);
        return true;
    }
    return r > 0;
}

// poll() wants whole milliseconds; rounding up keeps it from waking just
// before a deadline and spinning. -1 waits for ever.
int pollTimeout(bool bounded, SteadyClock::time_point deadline)
{
    if (!bounded)
        return -1;
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

} // namespace

// The exclusive flag lives on the tty, not on our descriptor, and would
// outlast us while any other descriptor keeps the tty alive (the far end of a
// pseudo-terminal, for one); then the lock and the descriptor. Failures here
// change nothing for the caller.
void releaseHeldPort(int fd) noexcept
{
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    ::close(fd);
}

SerialPort::~SerialPort()
{
    closeQuietly();
}

std::string SerialPort::devicePath() const
{
    return settings_.port.empty() ? std::string() : resolvePortName(settings_.port);
}

void SerialPort::open()
{
    if (fd_) {
        // An open port stays as it is, unless its line has hung up: that
        // descriptor can never carry a byte again, so it is let go and the
        // port opened afresh, and a reconnect finds the device once it is back.
        if (!lineGone())
            return;
        closeQuietly();
    }
    const std::string device = deviceToOpen();

    // The lock file comes before the device is opened: the open alone
    // raises DTR and RTS, also on a line that another program holds off.
    // On a failure it goes before the device is let go (the rollback is
    // undone first), as on close().
    HeldPort fd;
    if (const int error = lock_.acquire(device))
        throw SerialError(OpenFailed, error);
    PortLockRollback unlockUnlessOpened(lock_);

    fd = takeDevice(device);
    tracedDevice_ = device;
    if (trace_)
        trace_->opened(settings_.port, device, lock_.heldPath());
    startLine(fd.get());

    // Time-outs are kept in settings_ and enforced by read() and write();
    // nothing to hand to the kernel, nothing that can fail.
    fd_ = std::move(fd);
    unlockUnlessOpened.commit();
}

std::string SerialPort::deviceToOpen() const
{
    // A COM link that cannot be looked at names no device: no fallback.
    int linkError = 0;
    std::string device = resolvePortName(settings_.port, linkError);
    if (linkError != 0)
        throw SerialError(OpenFailed, linkError);
    // The kernel's console is held by the kernel: it writes its messages
    // there, whatever the tester sends or holds off.
    if (isKernelConsole(device))
        throw SerialError(OpenFailed, EBUSY);
    return device;
}

HeldPort SerialPort::takeDevice(const std::string &device)
{
    // O_NOCTTY: the port must never become our controlling terminal, or a
    // hang-up would send us SIGHUP. O_NONBLOCK: neither open nor I/O waits for
    // carrier or room; poll() does the waiting.
    UniqueFd opened(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!opened) {
        const int error = takeOsError();
        throw SerialError(OpenFailed, error);
    }

    // Exclusive use. TIOCEXCL makes the kernel refuse further opens of the
    // tty, but not to root; the advisory lock also stops root and any other
    // program that honours it. The lock comes first, so that a refused opener
    // never touches the flag of the tty that another holds: until it is ours,
    // the descriptor is only closed. A file that is no tty cannot take the
    // flag: the queue step in startLine() reports that.
    if (flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = takeOsError();
        throw SerialError(OpenFailed, error);
    }
    HeldPort fd(opened.release());
    if (ioctl(fd.get(), TIOCEXCL) != 0) {
        const int error = takeOsError();
        if (error != ENOTTY)
            throw SerialError(OpenFailed, error);
    }
    return fd;
}

void SerialPort::startLine(int fd)
{
    // Linux raised DTR and RTS on open; the device must not see them until
    // the settings say so.
    setModemLines(fd, TIOCM_DTR | TIOCM_RTS, false);
    traceModemLines(fd);

    // Queue sizes: a Linux tty's queues are the driver's own and cannot be
    // sized, so this step only proves that the device is a tty at all.
    termios attributes{};
    if (tcgetattr(fd, &attributes) != 0) {
        const int error = takeOsError();
        throw SerialError(SetupCommFailed, error);
    }

    const int settingsError = applySettings(fd, settings_);
    traceLine(fd);
    if (settingsError != 0)
        throw SerialError(SetCommStateFailed, settingsError);
}

bool SerialPort::lineGone() const
{
    if (!fd_)
        return false;
    pollfd p{fd_.get(), 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialPort::close()
{
    if (!fd_)
        return;
    if (trace_)
        trace_->closed(settings_.port, tracedDevice_, lock_.heldPath());
    int flushError = 0;
    if (tcflush(fd_.get(), TCIOFLUSH) != 0)
        flushError = takeOsError();
    // The lock file goes first. Once the device is let go its name can come
    // back at once as another device (the next pseudo-terminal opened takes
    // the number of one whose both ends are closed, a replugged adapter its
    // ttyUSB name), which a lock file left lying would refuse as busy. The
    // other way round, another program that takes the lock meanwhile still
    // finds the device held (flock) and is refused all the same.
    lock_.release();
    fd_.reset();
    // A line that is gone (hung up, adapter pulled) has no queues left to
    // discard: closing it must succeed, or the program could never let go of
    // a dead port. Any other failure is reported, with the port closed.
    if (flushError != 0 && serialErrorKind(flushError) != SerialErrorKind::LineGone)
        throw SerialError(PurgeCommFailed, flushError);
}

void SerialPort::closeQuietly() noexcept
{
    // This class's own close(), named: the destructor calls this too, where
    // a call through the virtual table could reach no override anyway.
    try {
        SerialPort::close();
    } catch (...) { // NOLINT(bugprone-empty-catch): quietly is the point; the port is closed either way
    }
}

void SerialPort::clearBuffers()
{
    if (tcflush(fd_.get(), TCIOFLUSH) != 0) {
        const int error = takeOsError();
        throw SerialError(PurgeCommFailed, error);
    }
}

void SerialPort::applyLine(const SerialSettings &settings)
{
    // A line the driver refuses, or takes only in part, leaves the tty with
    // whatever it did take; the settings in force, which it took whole
    // before, are applied again. The port stays open on its old line.
    if (const int error = applySettings(fd_.get(), settings)) {
        applySettings(fd_.get(), settings_);
        traceLine(fd_.get());
        throw SerialError(SetCommStateFailed, error);
    }
    traceLine(fd_.get());
}

// The line and the modem lines as the driver has them now, which is what a
// bench engineer needs to see, not what was asked for.
void SerialPort::traceLine(int fd) const
{
    if (!trace_ || !trace_->on())
        return;
    TtyLine line;
    if (readTtyLine(fd, line) == 0)
        trace_->line(describe(line));
    traceModemLines(fd);
}

void SerialPort::traceModemLines(int fd) const
{
    if (!trace_ || !trace_->on())
        return;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0)
        trace_->modemLines((lines & TIOCM_DTR) != 0, (lines & TIOCM_RTS) != 0);
    else
        trace_->noModemLines();
}

void SerialPort::setSettings(const SerialSettings &settings)
{
    if (settings.port != settings_.port) {
        if (fd_) {
            close();
            settings_.port = settings.port;
            open();
        } else {
            settings_.port = settings.port;
        }
    }
    if (fd_)
        applyLine(settings);
    settings_ = settings;
}

void SerialPort::holdLines()
{
    if (!fd_)
        return;
    // A line that is gone has no lines to hold: the write that follows
    // reports it, as it would without this call.
    const int error = setLinesAsSettingsSay(fd_.get(), settings_.flowControl, false);
    if (error != 0 && serialErrorKind(error) != SerialErrorKind::LineGone)
        throw SerialError(SetCommStateFailed, error);
    traceModemLines(fd_.get());
}

std::size_t SerialPort::write(const std::uint8_t *data, std::size_t count)
{
    const Timeouts &t = settings_.timeouts;
    long long totalMs = 0;
    const bool bounded = totalTimeout(t.writeTotalMultiplier, t.writeTotalConstant, count, totalMs);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(totalMs);

    // No tcdrain(): the call returns once the kernel has taken the bytes, and
    // the caller's pauses count from there. A closed port still makes the
    // call, so that it fails with the system's own "bad descriptor".
    std::size_t done = 0;
    for (;;) {
        done += moved(::write(fd_.get(), data + done, count - done), WriteFileFailed);
        if (done >= count)
            return done;
        // The output queue is full (flow control holding it, or a slow line):
        // wait for room until the time-out, then report what got out.
        const int wait = pollTimeout(bounded, deadline);
        if (wait == 0 || !waitUntilReady(fd_.get(), POLLOUT, wait, WriteFileFailed))
            return done;
    }
}

std::size_t SerialPort::read(std::uint8_t *data, std::size_t count)
{
    const Timeouts &t = settings_.timeouts;
    long long totalMs = 0;
    const bool totalBounded = totalTimeout(t.readTotalMultiplier, t.readTotalConstant, count, totalMs);
    const auto totalDeadline = SteadyClock::now() + std::chrono::milliseconds(totalMs);

    std::size_t got = 0;
    SteadyClock::time_point lastByte{};
    bool readyWithoutData = false;
    for (;;) {
        const Taken taken = takeQueued(data + got, count - got);
        if (taken.moved > 0) {
            got += taken.kept;
            if (taken.kept > 0)
                lastByte = SteadyClock::now();
            readyWithoutData = false;
        }
        if (got >= count)
            return got;

        // The total time-out, and once a byte came the interval after it,
        // whichever ends first.
        bool bounded = totalBounded;
        SteadyClock::time_point deadline = totalDeadline;
        if (t.readInterval > 0 && got > 0) {
            const auto intervalDeadline = lastByte + std::chrono::milliseconds(t.readInterval);
            deadline = bounded ? std::min(deadline, intervalDeadline) : intervalDeadline;
            bounded = true;
        }
        const int wait = pollTimeout(bounded, deadline);
        if (wait == 0)
            return got;
        if (taken.moved == 0 && readyWithoutData) {
            // poll() called the line ready, yet nothing could be read and the
            // queue still answers (a hang-up that the driver only half
            // reports): pace the retries instead of spinning until the
            // time-out.
            poll(nullptr, 0, (wait < 0 || wait > 1) ? 1 : wait);
        } else if (waitUntilReady(fd_.get(), POLLIN, wait, ReadFileFailed)) {
            readyWithoutData = true;
        } else {
            return got;
        }
    }
}

SerialPort::Taken SerialPort::takeQueued(std::uint8_t *data, std::size_t room)
{
    // The line is read before any wait: a byte already queued comes back
    // without a poll, and a closed port fails with the system's own "bad
    // descriptor".
    Taken taken;
    taken.moved = moved(::read(fd_.get(), data, room), ReadFileFailed);
    // The input queue is asked after every read. On a line that is gone this
    // is where it shows: read() on a hung-up tty just returns 0, but the
    // queue cannot be asked any more (EIO).
    int queued = 0;
    if (ioctl(fd_.get(), TIOCINQ, &queued) != 0) {
        const int error = takeOsError();
        throw SerialError(ClearCommErrorFailed, error);
    }
    taken.kept = taken.moved;
    if (!settings_.discardNull)
        return taken;
    taken.kept = static_cast<std::size_t>(std::remove(data, data + taken.moved, 0) - data);
    // A line that strips nulls drops each as it arrives, so the nulls
    // already queued take none of the read's time: what is queued behind
    // them is taken now, before the time-outs are looked at, or a read cut
    // off between two nulls (a busy machine) would miss a byte that was
    // there. Only what is queued at this moment: a line sending nothing but
    // nulls still times out.
    auto behind = static_cast<std::size_t>(std::max(queued, 0));
    while (taken.kept < room && behind > 0) {
        std::uint8_t *const next = data + taken.kept;
        const std::size_t n =
            moved(::read(fd_.get(), next, std::min(room - taken.kept, behind)), ReadFileFailed);
        if (n == 0)
            break;
        behind -= std::min(n, behind);
        taken.moved += n;
        taken.kept += static_cast<std::size_t>(std::remove(next, next + n, 0) - next);
    }
    return taken;
}

} // namespace skarvel
