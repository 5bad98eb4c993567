// skarvel-link: the tester's connect procedure and test commands from the
// command line, through the same serial port, clock and device link as the
// window.
//
//   skarvel-link [--com N] [--trace] [COMMAND ...]
//   skarvel-link --help | --version
//
// Opens COMn (default COM2), identifies the programmer and prints the status
// text; when a programmer answered, sends the named test commands (by their
// button captions, default "ICSP" and "5 V an") and prints what went out.
// --trace writes the wire trace to standard error, the same records as the
// window's logging category skarvel.wire.
// Exit status: 0 identified and the commands sent, 1 no programmer answered,
// 2 the port did not open or another serial error, 64 a wrong command line.

#include "commandline.h"
#include "comports.h"
#include "devicelink.h"
#include "serialerror.h"
#include "serialport.h"
#include "systemclock.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace skarvel;

namespace {

const char *const Usage =
    "Usage: skarvel-link [--com N] [--trace] [COMMAND ...]\n"
    "       skarvel-link --help | --version\n"
    "Connects to the Skarvel2 programmer on COMn (default COM2) like the tester\n"
    "does, prints the status text and, when a programmer answered, sends the\n"
    "test commands named (default: ICSP \"5 V an\").\n"
    "Commands: 16F84, ICSP, 16F876, 16F873, \"5 V an\", \"5 V aus\", \"12 V an\",\n"
    "\"12 V aus\" (any case; the blanks may be left out).\n"
    "--trace writes every byte, pause, time-out, open and close to standard\n"
    "error, in milliseconds since the port opened.\n"
    "Exit status: 0 identified and the commands sent, 1 no programmer answered,\n"
    "2 the port did not open or another serial error, 64 a wrong command line.\n";

// The wire trace on standard error, each record marked as the window's
// logging category marks it.
class StderrTrace : public TraceSink {
public:
    bool enabled() const override { return true; }
    void record(const std::string &line) override { std::fprintf(stderr, "skarvel.wire: %s\n", line.c_str()); }
};

std::string squeezed(const std::string &text)
{
    std::string out;
    for (const unsigned char c : text)
        if (!std::isspace(c))
            out += static_cast<char>(std::tolower(c));
    return out;
}

std::optional<TestCommand> commandNamed(const std::string &name)
{
    for (const TestCommandInfo &info : testCommands())
        if (squeezed(info.caption) == squeezed(name))
            return info.command;
    return std::nullopt;
}

struct Options {
    int com = 2;
    std::vector<TestCommand> commands{TestCommand::SelectIcsp, TestCommand::Supply5VOn};
    bool trace = false;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    bool named = false;
    cli::Arguments args(argc, argv, "skarvel-link", Usage);
    while (args.next()) {
        if (args.current() == "--trace") {
            options.trace = true;
        } else if (args.current() == "--com") {
            options.com = args.comNumber();
        } else if (const auto command = commandNamed(args.current())) {
            if (!named)
                options.commands.clear();
            options.commands.push_back(*command);
            named = true;
        } else {
            args.unknown("command");
        }
    }
    return options;
}

// Connect, then the commands when a programmer answered; the exit status.
int connectAndSend(DeviceLink &link, SerialPort &port, const std::vector<TestCommand> &commands)
{
    try {
        std::printf("%s is %s\n", port.settings().port.c_str(), port.devicePath().c_str());
        const ConnectResult result = link.connect();
        std::printf("%s\n", result.statusText.c_str());
        std::fflush(stdout);
        if (result.outcome != ConnectOutcome::Identified)
            return 1;
        for (const TestCommand command : commands) {
            const TestCommandInfo &info = testCommand(command);
            link.send(command);
            std::printf("sent \"%s\":", info.caption);
            for (const std::uint8_t b : info.bytes)
                std::printf(" 0x%02x", b);
            std::printf("\n");
            std::fflush(stdout);
        }
        port.close();
    } catch (const SerialError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    // The trace outlives the port, which records its close when it goes.
    StderrTrace traceSink;
    WireTrace wireTrace(&traceSink);
    SerialPort port;
    SerialSettings settings = port.settings();
    settings.port = comName(options.com);
    port.setSettings(settings);
    SystemClock clock;
    DeviceLink link(port, clock);
    if (options.trace) {
        port.setTrace(&wireTrace);
        link.setTrace(&wireTrace);
    }
    return connectAndSend(link, port, options.commands);
}
