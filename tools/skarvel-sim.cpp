// skarvel-sim: a simulated Skarvel2 programmer on a pseudo-terminal.
//
// Binds its pseudo-terminal as COMn, answers the identify byte with two
// version bytes and prints every byte it receives: its time, the gap since
// the byte before, the byte and what it means to the programmer. Ends on
// SIGINT, SIGTERM or SIGHUP, and after a hang-up it was asked for; in every
// case the COM link is removed.

#include "commandline.h"
#include "comports.h"
#include "endsignals.h"
#include "portbinding.h"
#include "simulatedprogrammer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace skarvel;
using namespace skarvel::sim;

namespace {

// Turns the command line into a SimOptions, then runs a SimulatedProgrammer with a Printer as its
// observer until something ends the run. Two threads take part: the programmer's thread calls the
// Printer, while main sleeps in poll() on a signal descriptor and an eventfd. On a hang-up or a
// failure the Printer writes to the eventfd, and that wakes main. Both descriptors and the Printer
// are created before the programmer, so they outlive its thread.
const char *const Usage = "Usage: skarvel-sim [options]\n"
                          "A simulated Skarvel2 programmer on a pseudo-terminal, bound as a COM name.\n"
                          "\n"
                          "  --com N            bind as COMn (default 2)\n"
                          "  --reply SW,HW      the two version bytes of the identify answer\n"
                          "                     (default 0x23,0x02: software V2 R3, hardware V2)\n"
                          "  --silent           never answer\n"
                          "  --one-byte         answer only the software version byte\n"
                          "  --three-bytes      answer both version bytes and one more (0xa5)\n"
                          "  --delay MS         answer MS milliseconds after the identify byte\n"
                          "  --hangup-after N   close the line after N received bytes and end\n"
                          "  --force            replace a COM link whose device is still there\n"
                          "  --help             this text\n"
                          "  --version          the program's name and version\n"
                          "\n"
                          "The link is $XDG_CONFIG_HOME/skarvel/ports/comN (~/.config if not absolute).\n"
                          "One line per received byte: time since start, gap since the byte before,\n"
                          "the byte, its meaning. Ends on Ctrl-C, SIGTERM or SIGHUP.\n";

// A byte as the usage text writes them: 0x23, or decimal 35.
std::optional<std::uint8_t> byteValue(std::string_view text)
{
    std::optional<unsigned long> value;
    // A bare "0x" is too short for this branch and goes to the decimal one.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned long v = 0;
        const auto digits = text.substr(2);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // from_chars stops at the first character that is no hex digit, so the end check is what
        // refuses "0x2g". The range check refuses "0x100", which would otherwise be cut to 0 by
        // the cast below. "0x23" gives 35.
        if (error == std::errc() && end == digits.data() + digits.size() && v <= 255)
            value = v;
    } else {
        value = cli::decimal(text, 0, 255);
    }
    if (!value)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::array<std::uint8_t, 2> parseReply(cli::Arguments &args)
{
    const char *const wants = "two bytes such as 0x23,0x02";
    const std::string_view text = args.value(wants);
    const auto comma = text.find(',');
    // Splits at the first comma: "0x23,0x02" gives 0x23 and 0x02. Without a comma both halves stay
    // empty and the value is refused. In "0x01,0x02,0x03" the second half is "0x02,0x03", which
    // byteValue() refuses at its comma.
    const auto sw = comma == std::string_view::npos ? std::nullopt : byteValue(text.substr(0, comma));
    const auto hw = comma == std::string_view::npos ? std::nullopt : byteValue(text.substr(comma + 1));
    // This must not return: the next line dereferences both optionals.
    if (!sw || !hw)
        args.badValue(std::string(text), wants);
    return {*sw, *hw};
}

SimOptions parseOptions(int argc, char **argv)
{
    SimOptions options;
    cli::Arguments args(argc, argv, "skarvel-sim", Usage);
    while (args.next()) {
        const std::string &arg = args.current();
        if (arg == "--com") {
            options.comNumber = args.comNumber();
        } else if (arg == "--reply") {
            options.behaviour.reply = parseReply(args);
        } else if (arg == "--silent") {
            // --silent, --one-byte and --three-bytes write the same field, so the last one given
            // wins. The bytes of --reply are kept apart from it and survive in any order.
            options.behaviour.mode = ReplyMode::Silent;
        } else if (arg == "--one-byte") {
            options.behaviour.mode = ReplyMode::OneByte;
        } else if (arg == "--three-bytes") {
            options.behaviour.mode = ReplyMode::ThreeBytes;
        } else if (arg == "--delay") {
            options.behaviour.delayMs = static_cast<unsigned>(args.number(0, 600000, "milliseconds"));
        } else if (arg == "--hangup-after") {
            // Starts at 1 because 0 in Behaviour means never to hang up; that is what leaving the
            // option out gives.
            options.behaviour.hangupAfter = args.number(1, 1000000000, "a number of bytes from 1");
        } else if (arg == "--force") {
            options.force = true;
        } else {
            args.unknown("argument");
        }
    }
    return options;
}

// Prints on the programmer's thread. Each line is flushed at once: whoever
// reads the log (a test, the run script) sees a byte as soon as it arrived.
class Printer : public SimObserver {
public:
    // The descriptor is borrowed: main owns it and must keep it open for as long as the programmer
    // can call this observer.
    explicit Printer(int endFd) : endFd_(endFd) {}

    void byteReceived(const ByteEvent &e) override
    {
        std::printf("%10.2f ms  +%7.2f ms  0x%02x  %s\n", e.timeMs, e.gapMs, e.value, e.meaning.c_str());
        std::fflush(stdout);
    }
    void lineChanged(const TtyLine &line) override
    {
        std::printf("line: %s\n", describe(line).c_str());
        std::fflush(stdout);
    }
    void replied(double timeMs, const std::vector<std::uint8_t> &bytes) override
    {
        std::printf("%10.2f ms  answered", timeMs);
        for (const std::uint8_t b : bytes)
            std::printf(" 0x%02x", b);
        std::printf("\n");
        std::fflush(stdout);
    }
    void hungUp(double timeMs, std::size_t count) override
    {
        std::printf("%10.2f ms  hung up after %zu byte%s\n", timeMs, count, count == 1 ? "" : "s");
        std::fflush(stdout);
        // failed_ stays false here, so a hang-up that was asked for ends with status 0.
        end();
    }
    void failed(const std::string &text) override
    {
        std::fprintf(stderr, "skarvel-sim: %s\n", text.c_str());
        // A plain bool is enough although two threads use it: main reads it only after the
        // programmer has been stopped and destroyed.
        failed_ = true;
        end();
    }
    bool hasFailed() const { return failed_; }

private:
    // Makes the eventfd readable. Nobody reads its counter back, so it stays readable, and a
    // hang-up that comes before main reaches poll() still ends the wait.
    void end()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(endFd_, &one, sizeof one);
    }
    int endFd_;
    bool failed_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    const SimOptions options = parseOptions(argc, argv);

    // Before the programmer's thread exists, so that it inherits the block.
    const UniqueFd signals = takeEndingSignals();
    if (!signals) {
        std::fprintf(stderr, "skarvel-sim: %s\n", std::strerror(errno));
        return 1;
    }
    const UniqueFd ended(eventfd(0, EFD_CLOEXEC));
    if (!ended) {
        std::fprintf(stderr, "skarvel-sim: %s\n", std::strerror(errno));
        return 1;
    }

    // Declared outside the try block because the programmer keeps a plain pointer to it, and
    // because its result is read after the programmer is gone.
    Printer printer(ended.get());
    try {
        SimulatedProgrammer programmer(options, &printer);
        std::printf("COM%d is %s (link %s)\n", options.comNumber, programmer.devicePath().c_str(),
                    programmer.linkPath().c_str());
        // Printed and flushed before start(), so this line comes ahead of anything the
        // programmer's thread prints, and a reader of the log learns the link first.
        std::fflush(stdout);
        programmer.start();

        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
        // Waits without a time-out. Only an interrupted call is repeated; any other error falls
        // through to the normal shutdown.
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {}
        // Either descriptor may have ended the wait, so 0 is taken as no signal and prints
        // nothing.
        if (const int signal = readEndingSignal(signals.get()); signal != 0) {
            std::printf("ended by %s\n", strsignal(signal));
            std::fflush(stdout);
        }
        // Ends the thread, but the COM link stays until the programmer is destroyed at the end of
        // this block.
        programmer.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "skarvel-sim: %s\n", e.what());
        return 1;
    }
    return printer.hasFailed() ? 1 : 0;
}
