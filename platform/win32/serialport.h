#pragma once
// The tester's serial port on the Windows communications functions.
//
// Principles of operation:
// - A port name "COMn" (any case, n from 1 to LastComNumber) is the device
//   \\.\COMn, which reaches COM10 and above as well; any other name is
//   taken as a device path as it stands.
// - open() opens the device exclusively (CreateFile with no sharing: a port
//   that another program holds is refused with error 5) for synchronous
//   I/O, then applies, in this order, the queue sizes (SetupComm), the line
//   (SetCommState, with every field of the settings: commstate.h) and the
//   time-outs (SetCommTimeouts). DTR and RTS are held off through the line
//   state itself when the settings say so. When a step fails the port is
//   closed again and the step's error raised. Opening an open port does
//   nothing, unless its line is gone (lineGone()): then it is let go and
//   opened afresh, so that connecting again works once the device is back.
// - The driver enforces the time-outs: a read that gets nothing returns 0,
//   a write that cannot get out returns a short count. The input queue is
//   asked (ClearCommError) after every read.
// - Every failure throws SerialError with GetLastError() taken straight
//   after the failing call.
// - close() aborts what is pending, discards both queues and always lets go
//   of the device. Discarding the queues of a line that is gone fails; that
//   is no error, so that a dead port can still be closed. Any other failure
//   to discard is raised after the port is closed.
// - No Windows header here: the window includes this file. The handle is
//   kept as the opaque pointer it is.

#include "port.h"
#include "serialsettings.h"
#include "wiretrace.h"

#include <string>

namespace skarvel {

class SerialPort : public Port {
public:
    SerialPort() = default;
    ~SerialPort() override;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    void open() override;
    void close() override;
    bool connected() const override { return handle_ != nullptr; }
    // Whether the open port's device has gone away (the adapter was pulled,
    // the far end closed): nothing will pass it again until it is opened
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
    // driver refuses the line or the time-outs, the driver and settings()
    // stay as they were and that step's error is raised.
    void setSettings(const SerialSettings &settings);

    // The device the port name stands for: \\.\COMn (empty for no name).
    std::string devicePath() const;

    // Lowers DTR and RTS again, or raises them, as the settings say; under
    // handshaking (and RTS's toggle) they stay the driver's. A line without
    // modem lines, or one that is gone, has nothing to hold: the next write
    // or read reports a line that is gone, with its own step.
    void holdLines() override;

    // Where open, close and the line as the driver holds it are recorded;
    // none by default.
    void setTrace(WireTrace *trace) { trace_ = trace; }

private:
    // For the read-back of what the driver holds (commstate.h): the handle,
    // or nullptr when the port is closed.
    friend void *openHandle(const SerialPort &port) noexcept;

    void startLine();
    void applyLine(const SerialSettings &settings);
    [[noreturn]] void failOpen(const char *step, int error);
    void closeQuietly() noexcept;
    void traceLine() const;

    SerialSettings settings_;
    void *handle_ = nullptr; // HANDLE of the open device
    WireTrace *trace_ = nullptr;
    std::string tracedDevice_; // the device of the open port, as the trace named it
};

// The handle of port's device, nullptr when it is closed.
void *openHandle(const SerialPort &port) noexcept;

} // namespace skarvel
