#pragma once
// The tester's serial port on a POSIX tty.
//
// Principles of operation:
// - open() first takes the device's UUCP lock file (portlock.h), so that a
//   port that another program holds is refused (EBUSY) before the device is
//   opened; then it opens the device that the COM name maps to (see
//   comports.h) with O_NOCTTY, takes it exclusively (TIOCEXCL, which root
//   ignores, plus an advisory flock, which root does not), then applies
//   queue sizes, line settings and time-outs, in that order. Linux raises
//   DTR and RTS on open; they are lowered at once and then set as the
//   settings say straight after the line settings. The lock file is let go
//   when the port closes or its open fails, before the device itself. A
//   name that maps to the kernel's console is refused as busy (EBUSY)
//   without opening anything.
// - There is no buffering of our own: read() takes bytes straight from the
//   driver's queue, so a byte not asked for stays there and clearBuffers()
//   really discards it.
// - Time-outs are kept here and enforced with poll(): a read that gets nothing
//   returns 0, a write that cannot get out returns a short count.
// - Opening an open port does nothing, unless its line has hung up (adapter
//   pulled, device end closed): then the dead descriptor is let go and the
//   port opened afresh, so that connecting again works once the device is back.
// - Every failure throws SerialError with errno read at the failing call.
// - close() always lets go of the device. Discarding the queues of a line
//   that is gone (hung up, adapter pulled) fails with EIO, ENXIO or ENODEV;
//   that is no error, so that a dead port can still be closed. Any other
//   failure to discard is raised after the port is closed.

#include "port.h"
#include "portlock.h"
#include "serialsettings.h"
#include "uniquefd.h"
#include "wiretrace.h"

#include <string>

namespace skarvel {

// Gives back what open() took of the tty (its exclusive flag and the flock),
// then closes the descriptor.
void releaseHeldPort(int fd) noexcept;
// A descriptor that holds the port: letting go of it gives the port back.
using HeldPort = BasicUniqueFd<releaseHeldPort>;

class SerialPort : public Port {
public:
    SerialPort() = default;
    ~SerialPort() override;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    void open() override;
    void close() override;
    bool connected() const override { return static_cast<bool>(fd_); }
    // Whether the open port's line has hung up (the adapter was pulled, the
    // device end closed): nothing will pass it again until it is opened
    // afresh, which open() then does.
    bool lineGone() const;
    void clearBuffers() override;
    std::size_t write(const std::uint8_t *data, std::size_t count) override;
    std::size_t read(std::uint8_t *data, std::size_t count) override;

    const SerialSettings &settings() const { return settings_; }
    // The port name first: on an open port a changed name closes it and opens
    // the new one with the settings so far; if that open fails, its error
    // propagates, the port stays closed and nothing else is applied. The rest
    // takes effect at once on an open port, at the next open on a closed one.
    // On an open port the rest is applied whole or not at all: when the
    // driver refuses any of it, or does not take it (a pseudo-terminal drops
    // parity), the tty and settings() stay as they were and SetCommState's
    // error is raised.
    void setSettings(const SerialSettings &settings);

    // The device path the port name maps to now (empty for an unknown name).
    std::string devicePath() const;

    // Lowers DTR and RTS again, or raises them, as the settings say; RTS
    // under RTS/CTS handshaking stays the driver's. Another program's open
    // of the port raises both, and nothing else would lower them. On a line
    // that is gone (EIO, ENXIO, ENODEV) it does nothing: the next write or
    // read reports that, with its own step.
    void holdLines() override;

    // Where open, close, the line settings and the modem lines are recorded
    // as the driver reports them; none by default.
    void setTrace(WireTrace *trace) { trace_ = trace; }

private:
    // The steps of open(): the device the port name stands for, that device
    // opened and held exclusively, and its line started as the settings say.
    std::string deviceToOpen() const;
    static HeldPort takeDevice(const std::string &device);
    void startLine(int fd);
    // What waits in the driver's input queue, up to room bytes, without
    // waiting: the bytes moved, and those kept of them (all but the 0x00
    // bytes when they are discarded).
    struct Taken {
        std::size_t moved = 0;
        std::size_t kept = 0;
    };
    Taken takeQueued(std::uint8_t *data, std::size_t room);
    void applyLine(const SerialSettings &settings);
    void closeQuietly() noexcept;
    void traceLine(int fd) const;
    void traceModemLines(int fd) const;

    SerialSettings settings_;
    PortLock lock_;
    HeldPort fd_;
    WireTrace *trace_ = nullptr;
    std::string tracedDevice_; // the device of the open port, as the trace named it
};

} // namespace skarvel
