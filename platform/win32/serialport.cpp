#include "serialport.h"

#include "comnames.h"
#include "commstate.h"
#include "serialerror.h"
#include "widestring.h"

#include <algorithm>
#include <climits>

#include <windows.h>

namespace skarvel {

namespace {

HANDLE handleOf(void *handle)
{
    return static_cast<HANDLE>(handle);
}

// Every error number is taken here and nowhere else, as the very next thing
// after the call that failed, into a local of its own: any later call (a
// CloseHandle on the way out, the allocation of an error's text) may
// overwrite it.
int takeOsError() noexcept
{
    return static_cast<int>(GetLastError());
}

// One call moves at most this much.
DWORD callSize(std::size_t count)
{
    return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

DWORD queueSize(int size)
{
    return static_cast<DWORD>(std::max(size, 0));
}

// A driver without modem lines refuses to set them: a pseudo-terminal under
// Wine answers ERROR_NOT_SUPPORTED, some virtual COM ports
// ERROR_INVALID_FUNCTION. There is nothing to hold off there (the line state
// says the same already), so that is success. Returns 0 or an error number.
int setModemLine(HANDLE handle, DWORD function) noexcept
{
    if (EscapeCommFunction(handle, function))
        return 0;
    const int error = takeOsError();
    return (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) ? 0 : error;
}

// Whether a call on a handle that is open already failed because its device
// went away. ERROR_ACCESS_DENIED is among them there: on an open handle it
// means the device was removed (it means "another program holds it" only
// when opening, which is what serialErrorKind() reads it as).
bool goneOnOpenHandle(int error) noexcept
{
    return error == ERROR_ACCESS_DENIED || serialErrorKind(error) == SerialErrorKind::LineGone;
}

} // namespace

void *openHandle(const SerialPort &port) noexcept
{
    return port.handle_;
}

SerialPort::~SerialPort()
{
    closeQuietly();
}

std::string SerialPort::devicePath() const
{
    if (settings_.port.empty())
        return {};
    // The \\.\ prefix names the device itself: only COM1 to COM9 are also
    // reachable as plain names, COM10 and above only so.
    const int number = comNumber(settings_.port);
    return number != 0 ? "\\\\.\\" + comName(number) : settings_.port;
}

void SerialPort::open()
{
    if (handle_) {
        // An open port stays as it is, unless its device has gone away: that
        // handle can never carry a byte again, so it is let go and the port
        // opened afresh, and a reconnect finds the device once it is back.
        if (!lineGone())
            return;
        closeQuietly();
    }
    const std::string device = devicePath();
    // No sharing: the port is ours alone while it is open, and another
    // program's open is refused (error 5), as ours is while another holds
    // it. No overlapped I/O: every call of the program blocks anyway.
    HANDLE handle = CreateFileW(widened(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = takeOsError();
        throw SerialError(OpenFailed, error);
    }
    handle_ = handle;
    tracedDevice_ = device;
    if (trace_)
        trace_->opened(settings_.port, device, std::string());
    startLine();
}

void SerialPort::failOpen(const char *step, int error)
{
    // The port that failed a step of its open is closed again before the
    // error leaves: the number was taken before this CloseHandle.
    CloseHandle(handleOf(handle_));
    handle_ = nullptr;
    throw SerialError(step, error);
}

void SerialPort::startLine()
{
    HANDLE handle = handleOf(handle_);
    if (!SetupComm(handle, queueSize(settings_.inputBufferSize), queueSize(settings_.outputBufferSize))) {
        const int error = takeOsError();
        failOpen(SetupCommFailed, error);
    }
    DCB state = commStateFor(settings_);
    if (!SetCommState(handle, &state)) {
        const int error = takeOsError();
        failOpen(SetCommStateFailed, error);
    }
    COMMTIMEOUTS timeouts = commTimeoutsFor(settings_.timeouts);
    if (!SetCommTimeouts(handle, &timeouts)) {
        const int error = takeOsError();
        failOpen(SetCommTimeoutsFailed, error);
    }
    traceLine();
}

bool SerialPort::lineGone() const
{
    if (!handle_)
        return false;
    // Asked of the driver now rather than remembered from the last call that
    // failed: a device that went away fails every call on its handle, this
    // one too, and a call that failed for another reason says nothing of
    // the calls after it.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(handleOf(handle_), &errors, &status))
        return false;
    const int error = takeOsError();
    return goneOnOpenHandle(error);
}

void SerialPort::close()
{
    if (!handle_)
        return;
    if (trace_)
        trace_->closed(settings_.port, tracedDevice_, std::string());
    HANDLE handle = handleOf(handle_);
    int purgeError = 0;
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        purgeError = takeOsError();
    CloseHandle(handle);
    handle_ = nullptr;
    // A device that is gone has no queues left to discard: closing it must
    // succeed, or the program could never let go of a dead port. Any other
    // failure is reported, with the port closed.
    if (purgeError != 0 && !goneOnOpenHandle(purgeError))
        throw SerialError(PurgeCommFailed, purgeError);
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
    // A closed port still makes the call, so that it fails with the
    // system's own "invalid handle".
    if (!PurgeComm(handleOf(handle_), PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        const int error = takeOsError();
        throw SerialError(PurgeCommFailed, error);
    }
}

void SerialPort::applyLine(const SerialSettings &settings)
{
    // A line or time-outs that the driver refuses leave it with the settings
    // in force, which it took whole before: they are set again, and the port
    // stays open on its old line. The queue sizes take effect at the next
    // open.
    HANDLE handle = handleOf(handle_);
    DCB state = commStateFor(settings);
    if (!SetCommState(handle, &state)) {
        const int error = takeOsError();
        DCB old = commStateFor(settings_);
        SetCommState(handle, &old);
        traceLine();
        throw SerialError(SetCommStateFailed, error);
    }
    COMMTIMEOUTS timeouts = commTimeoutsFor(settings.timeouts);
    if (!SetCommTimeouts(handle, &timeouts)) {
        const int error = takeOsError();
        DCB old = commStateFor(settings_);
        SetCommState(handle, &old);
        COMMTIMEOUTS oldTimeouts = commTimeoutsFor(settings_.timeouts);
        SetCommTimeouts(handle, &oldTimeouts);
        traceLine();
        throw SerialError(SetCommTimeoutsFailed, error);
    }
    traceLine();
}

// The line as the driver holds it now, which is what a bench engineer needs
// to see, not what was asked for. Windows shows no output modem lines (DTR,
// RTS) to read back: they are in the line state as the settings asked.
void SerialPort::traceLine() const
{
    if (!trace_ || !trace_->on())
        return;
    DCB state{};
    COMMTIMEOUTS timeouts{};
    if (readBackLine(*this, state, timeouts))
        trace_->line(describeLine(state, timeouts));
}

void SerialPort::setSettings(const SerialSettings &settings)
{
    if (settings.port != settings_.port) {
        if (handle_) {
            close();
            settings_.port = settings.port;
            open();
        } else {
            settings_.port = settings.port;
        }
    }
    if (handle_)
        applyLine(settings);
    settings_ = settings;
}

void SerialPort::holdLines()
{
    if (!handle_)
        return;
    HANDLE handle = handleOf(handle_);
    const FlowControl &f = settings_.flowControl;
    int error = 0;
    if (f.controlDtr != DtrControl::Handshake)
        error = setModemLine(handle, f.controlDtr == DtrControl::Enable ? SETDTR : CLRDTR);
    if (error == 0 && (f.controlRts == RtsControl::Disable || f.controlRts == RtsControl::Enable))
        error = setModemLine(handle, f.controlRts == RtsControl::Enable ? SETRTS : CLRRTS);
    // A line that is gone has no lines to hold: the write that follows
    // reports it, as it would without this call.
    if (error != 0 && !goneOnOpenHandle(error))
        throw SerialError(SetCommStateFailed, error);
}

std::size_t SerialPort::write(const std::uint8_t *data, std::size_t count)
{
    // Returns once the driver has taken the bytes, or the write time-out has
    // passed (a short count). A closed port still makes the call, so that it
    // fails with the system's own "invalid handle".
    DWORD written = 0;
    if (!WriteFile(handleOf(handle_), data, callSize(count), &written, nullptr)) {
        const int error = takeOsError();
        throw SerialError(WriteFileFailed, error);
    }
    return written;
}

std::size_t SerialPort::read(std::uint8_t *data, std::size_t count)
{
    // Returns what came within the read time-outs; nothing is no error. The
    // driver strips 0x00 itself when the settings say so (fNull).
    HANDLE handle = handleOf(handle_);
    DWORD got = 0;
    if (!ReadFile(handle, data, callSize(count), &got, nullptr)) {
        const int error = takeOsError();
        throw SerialError(ReadFileFailed, error);
    }
    // The input queue is asked after every read, which also clears a line
    // error that the driver noted (a framing or parity error, an overrun).
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) {
        const int error = takeOsError();
        throw SerialError(ClearCommErrorFailed, error);
    }
    return got;
}

} // namespace skarvel
