// skarvel-bench: the tester's timing as a programmer sees it.
//
// Runs the real serial port, clock and device link against the simulated
// programmer on a pseudo-terminal (in this process, bound as a COM name in a
// temporary XDG_CONFIG_HOME) and measures:
//   (a) the gap between the bytes of a chip selection, stamped by the
//       programmer as they arrive (nominal: the 2 ms pause after each byte);
//   (b) how long Empfang takes on a silent line (nominal 6 x 40 ms + 5 x 1 ms);
//   (c) the identify round trip, Sync, against a programmer that answers at
//       once (the 2 ms pause after the identify byte plus two reads).
// Each is measured twice: with the wire trace off, as the window runs unless
// asked, and with it on, every record written to a file. The targets are
// judged on the first; the second shows what the trace costs.
// Exit status: 0 when every figure meets its target, 1 when one misses,
// 2 when the measurement could not run, 64 a wrong command line.

#include "commandline.h"
#include "comports.h"
#include "devicelink.h"
#include "serialerror.h"
#include "serialport.h"
#include "simulatedprogrammer.h"
#include "systemclock.h"
#include "wiretrace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace skarvel;
using namespace std::chrono_literals;

namespace {

struct Stats {
    std::size_t n = 0;
    double median = 0, p99 = 0, min = 0, max = 0;
};

// Nearest-rank percentiles: every figure is one that was really measured.
Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto rank = [&](double p) {
        const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
        return v[std::clamp<std::size_t>(i, 1, v.size()) - 1];
    };
    s.n = v.size();
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.min = v.front();
    s.max = v.back();
    return s;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A COM link folder of our own, so that a real COMn binding is never touched.
class TempConfigHome {
public:
    TempConfigHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "skarvel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
        setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
    ~TempConfigHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// The wire trace written to a file, as skarvel-link --trace writes it to
// standard error; switched on and off between the passes.
class FileTrace : public TraceSink {
public:
    explicit FileTrace(FILE *file) : file_(file) {}
    bool enabled() const override { return on_ && file_; }
    void record(const std::string &line) override { std::fprintf(file_, "skarvel.wire: %s\n", line.c_str()); }
    bool on_ = false;

private:
    FILE *file_;
};

const char *const Usage =
    "Usage: skarvel-bench [--commands N] [--silent-runs N] [--identify-runs N] [--com N]\n"
    "       skarvel-bench --help | --version\n"
    "Defaults: 300 chip selections, 20 silent receives, 200 identifies, COM9\n"
    "in a temporary XDG_CONFIG_HOME.\n"
    "Exit status: 0 every figure meets its target, 1 one misses, 2 the\n"
    "measurement could not run, 64 a wrong command line.\n";

struct Options {
    unsigned commands = 300;
    unsigned silentRuns = 20;
    unsigned identifyRuns = 200;
    int com = 9;
};

Options parseOptions(int argc, char **argv)
{
    Options options;
    cli::Arguments args(argc, argv, "skarvel-bench", Usage);
    auto runs = [&args] {
        return static_cast<unsigned>(args.number(1, 1000000, "a number from 1 to 1000000"));
    };
    while (args.next()) {
        if (args.current() == "--commands")
            options.commands = runs();
        else if (args.current() == "--silent-runs")
            options.silentRuns = runs();
        else if (args.current() == "--identify-runs")
            options.identifyRuns = runs();
        else if (args.current() == "--com")
            options.com = args.comNumber();
        else
            args.unknown("argument");
    }
    return options;
}

// What stops a measurement; main() reports it and exits with 2.
struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// (a) Chip selections back to back, all four targets in turn: the two gaps
// inside each, as the programmer stamped the bytes on arrival.
std::vector<double> measureGaps(DeviceLink &link, sim::SimulatedProgrammer &programmer, unsigned commands)
{
    const TestCommand chips[] = {TestCommand::Select16F84, TestCommand::SelectIcsp, TestCommand::Select16F876,
                                 TestCommand::Select16F873};
    const std::size_t before = programmer.receivedCount();
    for (unsigned k = 0; k < commands; ++k)
        link.send(chips[k % 4]);
    if (!programmer.waitForBytes(before + 3UL * commands, 5s))
        throw BenchFailure("the programmer did not receive every byte");
    const auto events = programmer.received();
    std::vector<double> gaps;
    for (std::size_t k = 0; k < commands; ++k) {
        const std::size_t first = before + 3 * k;
        gaps.push_back(events[first + 1].gapMs);
        gaps.push_back(events[first + 2].gapMs);
    }
    return gaps;
}

// (c) Identify against a programmer that answers at once.
std::vector<double> measureIdentify(DeviceLink &link, unsigned runs)
{
    std::vector<double> identify;
    for (unsigned k = 0; k < runs; ++k) {
        const auto start = std::chrono::steady_clock::now();
        const ConnectResult result = link.Sync();
        identify.push_back(msSince(start));
        if (result.outcome != ConnectOutcome::Identified)
            throw BenchFailure("identify " + std::to_string(k + 1) + " failed");
    }
    return identify;
}

// (b) Receive on a line where nothing comes: the programmer is silenced.
std::vector<double> measureSilentReceive(DeviceLink &link, sim::SimulatedProgrammer &programmer,
                                         const sim::Behaviour &answering, unsigned runs)
{
    sim::Behaviour quiet = answering;
    quiet.mode = sim::ReplyMode::Silent;
    programmer.setBehaviour(quiet);
    std::vector<double> silent;
    for (unsigned k = 0; k < runs; ++k) {
        const auto start = std::chrono::steady_clock::now();
        link.Empfang();
        silent.push_back(msSince(start));
        if (!link.TimedOut)
            throw BenchFailure("a byte came on the silent line");
    }
    return silent;
}

struct Pass {
    std::vector<double> gaps, silent, identify;
};

struct Measured {
    std::string device;
    Pass untraced, traced;
};

// Both passes over one link to the simulated programmer: the trace off, then
// on (every record written through traceSink).
Measured measure(const Options &options, FileTrace &traceSink)
{
    WireTrace trace(&traceSink);
    sim::SimOptions simOptions;
    simOptions.comNumber = options.com;
    sim::SimulatedProgrammer programmer(simOptions);
    programmer.start();
    Measured measured;
    measured.device = programmer.devicePath();

    SerialPort port;
    SerialSettings settings = port.settings();
    settings.port = comName(options.com);
    port.setSettings(settings);
    port.setTrace(&trace);
    SystemClock clock; // its small timer slack belongs to this thread, which runs the link
    DeviceLink link(port, clock);
    link.setTrace(&trace);

    if (link.connect().outcome != ConnectOutcome::Identified)
        throw BenchFailure("the simulated programmer was not identified");
    const sim::Behaviour answering = programmer.behaviour();
    for (Pass *pass : {&measured.untraced, &measured.traced}) {
        traceSink.on_ = pass == &measured.traced;
        programmer.setBehaviour(answering);
        pass->gaps = measureGaps(link, programmer, options.commands);
        pass->identify = measureIdentify(link, options.identifyRuns);
        pass->silent = measureSilentReceive(link, programmer, answering, options.silentRuns);
    }
    port.close();
    return measured;
}

void printTable(const Measured &measured, long traceBytes)
{
    std::printf("skarvel-bench: the tester against the simulated programmer on %s\n\n",
                measured.device.c_str());
    std::printf("%-40s %5s %9s %9s %9s %9s\n", "measure (ms)", "n", "median", "p99", "min", "max");
    auto rows = [](const Pass &pass) {
        auto row = [](const char *name, const Stats &x) {
            std::printf("%-40s %5zu %9.2f %9.2f %9.2f %9.2f\n", name, x.n, x.median, x.p99, x.min, x.max);
        };
        row("(a) gap within a chip selection", statsOf(pass.gaps));
        row("(b) Empfang on a silent line", statsOf(pass.silent));
        row("(c) identify round trip (Sync)", statsOf(pass.identify));
    };
    rows(measured.untraced);
    std::printf("with the wire trace on (%ld bytes of records):\n", traceBytes);
    rows(measured.traced);
}

// The targets, judged on the pass with the trace off; whether all are met.
bool judgeTargets(const Pass &untraced)
{
    const Stats g = statsOf(untraced.gaps), s = statsOf(untraced.silent), r = statsOf(untraced.identify);
    bool all = true;
    std::printf("\n%-40s %-20s %s\n", "target (trace off)", "measured", "result");
    auto target = [&](const char *name, double value, bool met) {
        all = all && met;
        std::printf("%-40s %8.2f ms          %s\n", name, value, met ? "PASS" : "MISS");
    };
    target("(a) median gap <= 2.2 ms", g.median, g.median <= 2.2);
    target("(a) p99 gap <= 3 ms", g.p99, g.p99 <= 3.0);
    target("(b) median silent Empfang 245-255 ms", s.median, s.median >= 245.0 && s.median <= 255.0);
    target("(c) median identify <= 5 ms", r.median, r.median <= 5.0);
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    const TempConfigHome config;
    if (!config.ok()) {
        std::fprintf(stderr, "skarvel-bench: cannot make a temporary folder\n");
        return 2;
    }
    FILE *traceFile = std::tmpfile();
    if (!traceFile) {
        std::fprintf(stderr, "skarvel-bench: cannot make a file for the trace\n");
        return 2;
    }
    FileTrace traceSink(traceFile);
    Measured measured;
    try {
        measured = measure(options, traceSink);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "skarvel-bench: %s\n", e.what());
        return 2;
    }
    std::fflush(traceFile);
    const long traceBytes = std::ftell(traceFile);
    std::fclose(traceFile);

    printTable(measured, traceBytes);
    return judgeTargets(measured.untraced) ? 0 : 1;
}
