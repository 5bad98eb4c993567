#pragma once
// What the device link needs of a serial port and of a clock.
//
// Every call blocks on the calling thread. A failing operation throws an
// exception derived from std::exception whose what() is the text the operator
// sees; the link catches nothing. A read that gets nothing in time is not an
// error: it returns 0.

#include <cstddef>
#include <cstdint>

namespace skarvel {

class Port {
public:
    virtual ~Port() = default;

    // Opens the port with its current settings: afterwards it is connected,
    // or the call has thrown. Opening an open port does nothing.
    virtual void open() = 0;
    // Aborts pending I/O, discards both queues, closes. Closing a closed port does nothing.
    virtual void close() = 0;
    virtual bool connected() const = 0;
    // Discards whatever waits in the input and the output queue.
    virtual void clearBuffers() = 0;
    // Sets the control lines (DTR, RTS) again as the port's settings have
    // them, whatever another program that opened the port did to them. Does
    // nothing on a closed port.
    virtual void holdLines() = 0;
    // Returns when the bytes are out or the write time-out has passed (short count).
    virtual std::size_t write(const std::uint8_t *data, std::size_t count) = 0;
    // Returns when count bytes have arrived or the read time-outs have passed.
    virtual std::size_t read(std::uint8_t *data, std::size_t count) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleepMs(unsigned milliseconds) = 0;
};

} // namespace skarvel
