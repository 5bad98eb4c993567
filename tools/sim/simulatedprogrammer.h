#pragma once
// A simulated Skarvel2 programmer on a pseudo-terminal.
//
// Principles of operation:
// - The programmer owns a pseudo-terminal and binds its slave side as COMn
//   (see portbinding.h), so the tester opens it exactly like a USB adapter.
// - It keeps a descriptor of its own on the slave. Without it the master
//   would see EIO whenever the tester closes the port, and with it the tester's
//   line settings can be read back at any time. The slave is put in raw mode
//   at once, so nothing is echoed before the tester applies its own settings.
// - One thread blocks in ppoll() on the master and a wake-up descriptor, with
//   a time-out only for what is due: a delayed reply, and the look at the line
//   settings every 20 ms. Each received byte is stamped with CLOCK_MONOTONIC
//   right after ppoll() returns.
// - It answers every identify byte with two version bytes, unless a fault
//   switch says otherwise, and decodes every byte (commanddecoder.h).
// - Closing the master hangs the line up: the tester's next write fails with
//   EIO, as when a USB adapter is pulled.
//
// Everything here may be called from any thread; the observer is called on
// the programmer's own thread.

#include "commanddecoder.h"
#include "linesettings.h"
#include "uniquefd.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace skarvel::sim {

enum class ReplyMode {
    TwoBytes,   // the programmer's own answer: software and hardware version
    Silent,     // no answer at all
    OneByte,    // only the software version byte
    ThreeBytes, // both version bytes and ExtraReplyByte
};

// The third byte of ReplyMode::ThreeBytes.
inline constexpr std::uint8_t ExtraReplyByte = 0xA5;

// How the programmer answers; may be changed while it runs.
struct Behaviour {
    std::array<std::uint8_t, 2> reply{0x23, 0x02}; // V2 R3, hardware V2
    ReplyMode mode = ReplyMode::TwoBytes;
    unsigned delayMs = 0;        // the answer leaves this long after the identify byte
    std::size_t hangupAfter = 0; // close the line after this many bytes; 0: never
};

struct SimOptions {
    int comNumber = 2;
    bool force = false; // replace a link to a device that is still there
    Behaviour behaviour;
};

struct ByteEvent {
    double timeMs; // since the programmer started
    double gapMs;  // since the byte before; 0 for the first
    std::uint8_t value;
    std::string meaning;
};

class SimObserver {
public:
    virtual ~SimObserver() = default;
    virtual void byteReceived(const ByteEvent &) {}
    virtual void lineChanged(const TtyLine &) {}
    virtual void replied(double /*timeMs*/, const std::vector<std::uint8_t> &) {}
    virtual void hungUp(double /*timeMs*/, std::size_t /*bytesReceived*/) {}
    // The loop stopped on an unexpected error of the pseudo-terminal.
    virtual void failed(const std::string &) {}
};

class SimulatedProgrammer {
public:
    // Creates the pseudo-terminal and binds it as COMn. Throws BindError or
    // std::system_error.
    explicit SimulatedProgrammer(const SimOptions &options, SimObserver *observer = nullptr);
    // Stops, closes the line and removes the link (if it is still ours).
    ~SimulatedProgrammer();
    SimulatedProgrammer(const SimulatedProgrammer &) = delete;
    SimulatedProgrammer &operator=(const SimulatedProgrammer &) = delete;

    // Starts answering on a thread of its own. Time is counted from here.
    void start();
    // Stops the thread; the line stays up and bound until destruction.
    void stop();

    void setBehaviour(const Behaviour &behaviour);
    Behaviour behaviour() const;

    const std::string &linkPath() const { return linkPath_; }
    const std::string &devicePath() const { return slavePath_; }

    // What arrived so far, in order.
    std::vector<ByteEvent> received() const;
    std::size_t receivedCount() const;
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const;

    // The line settings as last seen by the loop.
    TtyLine line() const;
    bool waitForLine(const TtyLine &line, std::chrono::milliseconds timeout) const;

    bool hungUp() const;
    bool waitForHangup(std::chrono::milliseconds timeout) const;

    // Puts bytes on the line towards the tester, outside any protocol (junk
    // from a device that was powered up while the tester was not listening).
    void sendToTester(const std::vector<std::uint8_t> &bytes);
    // Bytes that wait in the tester's input queue, not yet read by anybody.
    std::size_t waitingForTester() const;

private:
    void run();
    void receive(long long nowNs);
    void sendDueReplies(long long nowNs);
    void lookAtLine();
    void hangUp(long long nowNs);
    double msSinceStart(long long ns) const;

    SimObserver *observer_;
    int comNumber_;
    std::string slavePath_;
    std::string linkPath_;
    bool bound_ = false;

    UniqueFd master_; // guarded by mutex_ where other threads use it
    UniqueFd slave_;
    UniqueFd wake_; // eventfd that ends the loop
    std::thread thread_;
    long long startNs_ = 0;

    // Touched by the loop only.
    CommandDecoder decoder_;
    struct PendingReply {
        long long dueNs;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<PendingReply> replies_;
    long long nextLineLookNs_ = 0;
    long long lastByteNs_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Behaviour behaviour_;
    std::vector<ByteEvent> received_;
    std::optional<TtyLine> line_; // none until the loop first read the line
    bool hungUp_ = false;
};

} // namespace skarvel::sim
