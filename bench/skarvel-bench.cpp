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
// 2 when the measurement could not run.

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

unsigned argument(int &i, int argc, char **argv)
{
    if (i + 1 >= argc) {
        std::fprintf(stderr, "skarvel-bench: %s wants a number\n", argv[i]);
        std::exit(2);
    }
    const long n = std::strtol(argv[++i], nullptr, 10);
    if (n < 1 || n > 1000000) {
        std::fprintf(stderr, "skarvel-bench: %s wants a number from 1\n", argv[i - 1]);
        std::exit(2);
    }
    return static_cast<unsigned>(n);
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

struct Pass {
    std::vector<double> gaps, silent, identify;
};

} // namespace

int main(int argc, char **argv)
{
    unsigned commands = 300, silentRuns = 20, identifyRuns = 200;
    int com = 9;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--commands") {
            commands = argument(i, argc, argv);
        } else if (arg == "--silent-runs") {
            silentRuns = argument(i, argc, argv);
        } else if (arg == "--identify-runs") {
            identifyRuns = argument(i, argc, argv);
        } else if (arg == "--com") {
            com = static_cast<int>(argument(i, argc, argv));
        } else {
            std::printf("Usage: skarvel-bench [--commands N] [--silent-runs N] [--identify-runs N] [--com N]\n"
                        "Defaults: 300 chip selections, 20 silent receives, 200 identifies, COM9\n"
                        "in a temporary XDG_CONFIG_HOME.\n");
            return arg == "--help" ? 0 : 2;
        }
    }

    TempConfigHome config;
    if (!config.ok()) {
        std::fprintf(stderr, "skarvel-bench: cannot make a temporary folder\n");
        return 2;
    }

    Pass passes[2]; // trace off, trace on
    std::string device;
    FILE *traceFile = std::tmpfile();
    if (!traceFile) {
        std::fprintf(stderr, "skarvel-bench: cannot make a file for the trace\n");
        return 2;
    }
    FileTrace traceSink(traceFile);
    WireTrace trace(&traceSink);
    try {
        sim::SimOptions options;
        options.comNumber = com;
        sim::SimulatedProgrammer programmer(options);
        programmer.start();
        device = programmer.devicePath();

        SerialPort port;
        SerialSettings settings = port.settings();
        settings.port = comName(com);
        port.setSettings(settings);
        port.setTrace(&trace);
        SystemClock clock; // its small timer slack belongs to this thread, which runs the link
        DeviceLink link(port, clock);
        link.setTrace(&trace);

        if (link.connect().outcome != ConnectOutcome::Identified) {
            std::fprintf(stderr, "skarvel-bench: the simulated programmer was not identified\n");
            return 2;
        }
        const sim::Behaviour answering = programmer.behaviour();

        for (int traced = 0; traced < 2; ++traced) {
            traceSink.on_ = traced == 1;
            std::vector<double> &gaps = passes[traced].gaps;
            std::vector<double> &silent = passes[traced].silent;
            std::vector<double> &identify = passes[traced].identify;
            programmer.setBehaviour(answering);

            // (a) Chip selections back to back, all four targets in turn.
            const TestCommand chips[] = {TestCommand::Select16F84, TestCommand::SelectIcsp,
                                         TestCommand::Select16F876, TestCommand::Select16F873};
            const std::size_t before = programmer.receivedCount();
            for (unsigned k = 0; k < commands; ++k)
                link.send(chips[k % 4]);
            if (!programmer.waitForBytes(before + 3 * commands, 5s)) {
                std::fprintf(stderr, "skarvel-bench: the programmer did not receive every byte\n");
                return 2;
            }
            const auto events = programmer.received();
            for (std::size_t k = 0; k < commands; ++k) {
                const std::size_t first = before + 3 * k;
                gaps.push_back(events[first + 1].gapMs);
                gaps.push_back(events[first + 2].gapMs);
            }

            // (c) Identify with an instant answer.
            for (unsigned k = 0; k < identifyRuns; ++k) {
                const auto start = std::chrono::steady_clock::now();
                const ConnectResult result = link.Sync();
                identify.push_back(msSince(start));
                if (result.outcome != ConnectOutcome::Identified) {
                    std::fprintf(stderr, "skarvel-bench: identify %u failed\n", k + 1);
                    return 2;
                }
            }

            // (b) Receive on a line where nothing comes.
            sim::Behaviour quiet = answering;
            quiet.mode = sim::ReplyMode::Silent;
            programmer.setBehaviour(quiet);
            for (unsigned k = 0; k < silentRuns; ++k) {
                const auto start = std::chrono::steady_clock::now();
                link.Empfang();
                silent.push_back(msSince(start));
                if (!link.TimedOut) {
                    std::fprintf(stderr, "skarvel-bench: a byte came on the silent line\n");
                    return 2;
                }
            }
        }
        port.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "skarvel-bench: %s\n", e.what());
        return 2;
    }
    std::fflush(traceFile);
    const long traceBytes = std::ftell(traceFile);
    std::fclose(traceFile);

    const Stats g = statsOf(passes[0].gaps), s = statsOf(passes[0].silent), r = statsOf(passes[0].identify);
    const Stats tg = statsOf(passes[1].gaps), ts = statsOf(passes[1].silent), tr = statsOf(passes[1].identify);
    std::printf("skarvel-bench: the tester against the simulated programmer on %s\n\n", device.c_str());
    std::printf("%-40s %5s %9s %9s %9s %9s\n", "measure (ms)", "n", "median", "p99", "min", "max");
    auto row = [](const char *name, const Stats &x) {
        std::printf("%-40s %5zu %9.2f %9.2f %9.2f %9.2f\n", name, x.n, x.median, x.p99, x.min, x.max);
    };
    row("(a) gap within a chip selection", g);
    row("(b) Empfang on a silent line", s);
    row("(c) identify round trip (Sync)", r);
    std::printf("with the wire trace on (%ld bytes of records):\n", traceBytes);
    row("(a) gap within a chip selection", tg);
    row("(b) Empfang on a silent line", ts);
    row("(c) identify round trip (Sync)", tr);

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
    return all ? 0 : 1;
}
