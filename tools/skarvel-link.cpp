// skarvel-link: the tester's connect procedure and test commands from the
// command line, through the same serial port, clock and device link as the
// window; the system's COM ports, and on Linux the binding of COM names to
// serial devices.
//
//   skarvel-link [--com N] [--trace] [COMMAND ...]
//   skarvel-link --list
//   skarvel-link --bind N DEVICE [--force]     (Linux)
//   skarvel-link --unbind N                    (Linux)
//   skarvel-link --help | --version
//
// Opens COMn (default COM2), identifies the programmer and prints the status
// text; when a programmer answered, sends the named test commands (by their
// button captions, default "ICSP" and "5 V an") and prints what went out.
// --trace writes the wire trace to standard error, the same records as the
// window's logging category skarvel.wire. When the port does not open for a
// cause that a first minute at the bench meets (no device, no permission,
// held by another program: each system's own error numbers), a line in plain
// words follows the error.
// Exit status: 0 identified and the commands sent, 1 no programmer answered,
// 2 the port did not open or another serial error, 64 a wrong command line.
//
// The port commands are each system's own (link/systemports.h). On Linux
// --list shows where COM1 to COM16 lead and the serial devices that none
// reaches, from sysfs and /dev alone; --bind links COMn to a device by its
// stable name, --unbind removes the link: 0 done, 1 refused. On Windows
// --list shows each COM port with what Windows knows of its device, and
// --bind and --unbind are usage errors: Windows names its ports itself.

#include "commandline.h"
#include "comnames.h"
#include "devicelink.h"
#include "serialerror.h"
#include "serialport.h"
#include "systemclock.h"
#include "systemports.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace skarvel;

namespace {

// The usage text, with the port commands of this system.
std::string usage()
{
    return std::string("Usage: skarvel-link [--com N] [--trace] [COMMAND ...]\n") + linkports::UsageSynopsis
           + "       skarvel-link --help | --version\n"
             "Connects to the Skarvel2 programmer on COMn (default COM2) like the tester\n"
             "does, prints the status text and, when a programmer answered, sends the\n"
             "test commands named (default: ICSP \"5 V an\").\n"
             "Commands: 16F84, ICSP, 16F876, 16F873, \"5 V an\", \"5 V aus\", \"12 V an\",\n"
             "\"12 V aus\" (any case; the blanks may be left out).\n"
             "--trace writes every byte, pause, time-out, open and close to standard\n"
             "error, in milliseconds since the port opened.\n"
           + linkports::UsageOptions
           + "Exit status: 0 identified and the commands sent, 1 no programmer answered,\n"
             "2 the port did not open or another serial error, 64 a wrong command line;\n"
           + linkports::UsageExitStatus;
}

// The wire trace on standard error, each record marked as the window's
// logging category marks it.
class StderrTrace : public TraceSink {
public:
    bool enabled() const override { return true; }
    void record(const std::string &line) override
    {
        std::fprintf(stderr, "skarvel.wire: %s\n", line.c_str());
    }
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

enum class Mode { Connect, List, Bind, Unbind };

struct Options {
    Mode mode = Mode::Connect;
    int com = 2;
    std::vector<TestCommand> commands{TestCommand::SelectIcsp, TestCommand::Supply5VOn};
    bool trace = false;
    std::string device; // --bind's
    bool force = false;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    bool named = false;
    // The mode option given (--list, --bind, --unbind) and the first of the
    // connect's own arguments: the two do not go together.
    std::string modeOption;
    std::string connectArgument;
    const std::string usageText = usage();
    cli::Arguments args(argc, argv, "skarvel-link", usageText.c_str());
    const auto takeMode = [&](Mode mode) {
        if (mode != Mode::List && linkports::BindingRefusal)
            args.fail(args.current() + linkports::BindingRefusal);
        if (!modeOption.empty())
            args.fail(modeOption + " and " + args.current() + " do not go together");
        if (!connectArgument.empty())
            args.fail(connectArgument + " and " + args.current() + " do not go together");
        if (options.force && mode != Mode::Bind)
            args.fail("--force goes with --bind only");
        modeOption = args.current();
        options.mode = mode;
    };
    const auto forConnect = [&]() {
        if (!modeOption.empty())
            args.fail(modeOption + " and " + args.current() + " do not go together");
        if (connectArgument.empty())
            connectArgument = args.current();
    };
    while (args.next()) {
        if (args.current() == "--trace") {
            forConnect();
            options.trace = true;
        } else if (args.current() == "--com") {
            forConnect();
            options.com = args.comNumber();
        } else if (args.current() == "--list") {
            takeMode(Mode::List);
        } else if (args.current() == "--bind") {
            takeMode(Mode::Bind);
            options.com = args.comNumber();
            options.device = args.value("a device after its number");
            if (options.device.empty() || options.device[0] == '-')
                args.badValue(options.device, "a device after its number");
        } else if (args.current() == "--unbind") {
            takeMode(Mode::Unbind);
            options.com = args.comNumber();
        } else if (args.current() == "--force") {
            if (linkports::BindingRefusal)
                args.fail(args.current() + linkports::BindingRefusal);
            if (options.mode != Mode::Bind && !modeOption.empty())
                args.fail("--force goes with --bind only");
            options.force = true;
        } else if (const auto command = commandNamed(args.current())) {
            forConnect();
            if (!named)
                options.commands.clear();
            options.commands.push_back(*command);
            named = true;
        } else {
            args.unknown("command");
        }
    }
    if (options.force && options.mode != Mode::Bind)
        args.fail("--force goes with --bind only");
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
        if (!port.connected()) {
            if (const std::string hint =
                    linkports::openFailureHint(comNumber(port.settings().port), e.osError());
                !hint.empty())
                std::fprintf(stderr, "%s\n", hint.c_str());
        }
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    using Port = linkports::PortCommand::Kind;
    const auto portCommand = [&](Port kind) {
        return linkports::run({kind, options.com, options.device, options.force});
    };
    switch (options.mode) {
    case Mode::List: return portCommand(Port::List);
    case Mode::Bind: return portCommand(Port::Bind);
    case Mode::Unbind: return portCommand(Port::Unbind);
    case Mode::Connect: break;
    }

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
