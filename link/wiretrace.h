#pragma once
// The wire trace: what the tester puts on the serial line and gets back, for
// a bench where nobody sees the programmer's side.
//
// Principles of operation:
// - One record per event, a line of text that starts with the milliseconds
//   since the port was last opened (three decimals), then the event:
//       0.000 ms  open COM2 = /dev/ttyUSB0, lock file /run/lock/LCK..ttyUSB0
//       0.041 ms  line 19200 8N1, RTS/CTS off, XON/XOFF off
//       0.047 ms  DTR off, RTS off
//       0.052 ms  clear both queues
//       0.061 ms  write 0x01
//       0.070 ms  pause 2 ms
//       2.150 ms  read 0x23
//     ...
// - The serial port reports open, close, the line settings as the driver
//   reads them back and the modem lines after each change; the device link
//   reports every byte written and read, every read that got nothing, every
//   pause and the clearing of the queues.
// - Records go to a TraceSink. A sink that is off costs one virtual call per
//   event and formats nothing; no sink at all costs a null check. The link
//   knows no logging framework: the program picks the sink (Qt's logging
//   category skarvel.wire in the window, standard error in skarvel-link).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace skarvel {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Whether records are wanted now; asked before each one is formatted.
    virtual bool enabled() const = 0;
    // One record, without a line end.
    virtual void record(const std::string &line) = 0;
};

class WireTrace {
public:
    explicit WireTrace(TraceSink *sink = nullptr) : sink_(sink) {}

    bool on() const { return sink_ && sink_->enabled(); }

    // Starts the clock of the records (also when nobody reads them yet).
    // An empty lock file means none was taken.
    void opened(const std::string &comName, const std::string &device, const std::string &lockFile);
    void closed(const std::string &comName, const std::string &device, const std::string &lockFile);
    // The line as the driver reports it after a change ("19200 8N1, ...").
    void line(const std::string &readBack);
    // The modem lines as the driver reports them after a change; a line
    // without modem lines (a pseudo-terminal, some adapters) has none to show.
    void modemLines(bool dtr, bool rts);
    void noModemLines();
    void cleared();
    // One write call: the bytes asked for and how many the port took.
    void wrote(const std::uint8_t *data, std::size_t count, std::size_t taken);
    // One read call: the bytes that came (none: it timed out).
    void received(const std::uint8_t *data, std::size_t got);
    void paused(unsigned milliseconds);

private:
    void emit(const std::string &event, bool atOrigin = false);

    TraceSink *sink_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

} // namespace skarvel
