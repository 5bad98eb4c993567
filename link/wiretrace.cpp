/*
 * Formats each event of the serial line as one time-stamped text record and hands it to the sink.
 * The event methods first ask on() and build their text only when a sink wants it; emit() then
 * puts the time since the origin in front and passes the record on. Opening the port moves that
 * origin, so later stamps count from the latest open.
 */
#include "wiretrace.h"

#include <cstdio>

namespace skarvel {

namespace {

std::string hexBytes(const std::uint8_t *data, std::size_t count)
{
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < count; ++i) {
        // The longest piece, a blank and "0xff", is five characters plus the final zero, so it
        // fits into hex.
        std::snprintf(hex, sizeof hex, i == 0 ? "0x%02x" : " 0x%02x", data[i]);
        out += hex;
    }
    return out;
}

std::string portText(const std::string &comName, const std::string &device, const std::string &lockFile)
{
    const std::string lock = lockFile.empty() ? "none" : lockFile;
    return comName + " = " + (device.empty() ? "no device" : device) + ", lock file " + lock;
}

} // namespace

// Uses sink_ unchecked, so callers must have seen on() return true.
void WireTrace::emit(const std::string &event, bool atOrigin)
{
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // The open record gets exactly 0.000, not the few microseconds that have passed since origin_
    // was set.
    const double ms = atOrigin ? 0.0 : Milliseconds(std::chrono::steady_clock::now() - origin_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ms  ", ms);
    sink_->record(stamp + event);
}

void WireTrace::opened(const std::string &comName, const std::string &device, const std::string &lockFile)
{
    origin_ = std::chrono::steady_clock::now();
    if (on())
        emit("open " + portText(comName, device, lockFile), true);
}

void WireTrace::closed(const std::string &comName, const std::string &device, const std::string &lockFile)
{
    if (on())
        emit("close " + portText(comName, device, lockFile));
}

void WireTrace::line(const std::string &readBack)
{
    if (on())
        emit("line " + readBack);
}

void WireTrace::modemLines(bool dtr, bool rts)
{
    if (on())
        emit(std::string("DTR ") + (dtr ? "on" : "off") + ", RTS " + (rts ? "on" : "off"));
}

void WireTrace::noModemLines()
{
    if (on())
        emit("DTR, RTS: the line has no modem lines");
}

void WireTrace::cleared()
{
    if (on())
        emit("clear both queues");
}

void WireTrace::wrote(const std::uint8_t *data, std::size_t count, std::size_t taken)
{
    if (!on())
        return;
    // With count 1 and taken 0, the byte 0x01 is recorded as "write 0x01: only 0 taken before the
    // write time-out".
    if (taken >= count)
        emit("write " + hexBytes(data, count));
    else
        emit("write " + hexBytes(data, count) + ": only " + std::to_string(taken)
             + " taken before the write time-out");
}

void WireTrace::received(const std::uint8_t *data, std::size_t got)
{
    if (!on())
        return;
    emit(got == 0 ? std::string("read timed out") : "read " + hexBytes(data, got));
}

void WireTrace::paused(unsigned milliseconds)
{
    if (on())
        emit("pause " + std::to_string(milliseconds) + " ms");
}

} // namespace skarvel
