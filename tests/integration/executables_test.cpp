// The real skarvel-sim and skarvel-link programs, talking to each other
// through a COM link in a temporary XDG_CONFIG_HOME.

#include "comports.h"
#include "serialport.h"
#include "simfixture.h"
#include "uniquefd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace skarvel::testing {
namespace {

// Starts a program with its standard output and error on the descriptors
// given; -1 when it cannot be started.
pid_t start(std::vector<std::string> args, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << error;
        return -1;
    }
    return pid;
}

// Waits up to `timeout` for the program to end; true with its wait status
// when it did.
bool ended(pid_t pid, std::chrono::milliseconds timeout, int &status)
{
    for (auto waited = 0ms; waited < timeout; waited += 10ms) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        usleep(10000);
    }
    return false;
}

// A program started with its standard output (and error) on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        pid_ = start(std::move(args), fds[1], fds[1]);
        close(fds[1]);
        out_ = fds[0];
    }
    // Asks the program to end, as a user would, so that skarvel-sim removes
    // its link; kills it if it does not listen.
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            if (!ended(pid_, 2s, status)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0)
            close(out_);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The next line of output, or nothing once the time is up or the output
    // has ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                all_ += line + '\n';
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Reads lines until one contains text; false when none did in time.
    bool waitForLineWith(const std::string &text, std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto line = nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())))
            if (line->find(text) != std::string::npos)
                return true;
        return false;
    }

    // Everything it printed until it ended, and its exit status.
    int finish(std::string &output, std::chrono::milliseconds timeout = 10s)
    {
        while (nextLine(timeout)) {}
        output = all_ + buffer_;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void signal(int sig) { kill(pid_, sig); }
    const std::string &seen() const { return all_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string all_;
};

// What a program that ends by itself printed, standard output and error
// apart, and its exit status.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

std::string allOf(int fd)
{
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

Finished runToEnd(std::vector<std::string> args)
{
    Finished result;
    const int out = memfd_create("stdout", MFD_CLOEXEC);
    const int err = memfd_create("stderr", MFD_CLOEXEC);
    const pid_t pid = start(std::move(args), out, err);
    int status = 0;
    if (pid > 0 && !ended(pid, 10s, status)) {
        ADD_FAILURE() << "still running after 10 s";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (pid > 0) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = allOf(out);
    result.err = allOf(err);
    return result;
}

// A pseudo-terminal whose master the test holds, to stand for a device.
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            ADD_FAILURE() << "no pseudo-terminal, errno " << errno;
        else
            slavePath_ = ptsname(master_);
    }
    ~Pty()
    {
        if (master_ >= 0)
            close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    const std::string &slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    std::string slavePath_;
};

class Executables : public ::testing::Test {
protected:
    PortLinks links_;
};

TEST_F(Executables, LinkIdentifiesTheSimulatorAndSendsCommands)
{
    Program sim({SKARVEL_SIM_PATH, "--com", "4", "--reply", "0x31,0x05"});
    ASSERT_TRUE(sim.waitForLineWith("COM4 is /dev/pts/")) << sim.seen();

    Program link({SKARVEL_LINK_PATH, "--com", "4", "16F873", "12 V an"});
    std::string out;
    EXPECT_EQ(link.finish(out), 0) << out;
    EXPECT_NE(out.find("\nSkarvel gefunden,Software: V3 R1 Hardware: V5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sent \"16F873\": 0x02 0x23 0x00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sent \"12 V an\": 0x04\n"), std::string::npos) << out;

    // One line per received byte, in order, and the settings the tester used.
    const char *const expected[] = {"0x01  identify", "0x02  chip select", "0x23  16F873", "0x00  parameter",
                                    "0x04  12 V on"};
    for (const char *byte : expected)
        EXPECT_TRUE(sim.waitForLineWith(byte)) << "no \"" << byte << "\" in\n" << sim.seen();
    EXPECT_NE(sim.seen().find("line: 19200 8N1, RTS/CTS off, XON/XOFF off\n"), std::string::npos) << sim.seen();

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.finish(out), 0) << out;
    EXPECT_FALSE(std::filesystem::is_symlink(portLinkPath(4))) << "COM4 still bound";
}

TEST_F(Executables, LinkReportsASilentDeviceAndAMissingPort)
{
    {
        Program sim({SKARVEL_SIM_PATH, "--com", "4", "--silent"});
        ASSERT_TRUE(sim.waitForLineWith("COM4 is ")) << sim.seen();
        Program link({SKARVEL_LINK_PATH, "--com", "4"});
        std::string out;
        EXPECT_EQ(link.finish(out), 1) << out;
        EXPECT_NE(out.find("\nkein Skarvel gefunden\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("sent"), std::string::npos) << out;
    }
    // The simulator has ended and taken its link along: COM4 is /dev/ttyS3
    // now, which a test machine lacks or cannot open as a tester's port.
    std::filesystem::create_directories(portLinkFolder());
    ASSERT_EQ(symlink("/nonexistent/tty", portLinkPath(4).c_str()), 0);
    Program link({SKARVEL_LINK_PATH, "--com", "4"});
    std::string out;
    EXPECT_EQ(link.finish(out), 2) << out;
    EXPECT_NE(out.find("Unable to open com port (win error code: 2)"), std::string::npos) << out;
}

// Each exit status is the one that the usage text gives for what happened.
TEST_F(Executables, LinkExitsAsItsUsageSays)
{
    std::string usage;
    {
        Program help({SKARVEL_LINK_PATH, "--help"});
        ASSERT_EQ(help.finish(usage), 0) << usage;
    }
    // "Exit status: 0 identified ..., 1 no programmer answered, ...": the
    // number in front of a phrase, or -1 when the phrase is not there.
    const auto promised = [&](const std::string &phrase) {
        const auto statusAt = usage.find("Exit status:");
        const auto at = usage.find(" " + phrase, statusAt);
        if (statusAt == std::string::npos || at == std::string::npos)
            return -1;
        auto begin = at;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(usage[begin - 1])))
            --begin;
        return begin == at ? -1 : std::stoi(usage.substr(begin, at - begin));
    };

    Program answering({SKARVEL_SIM_PATH, "--com", "4"});
    Program silent({SKARVEL_SIM_PATH, "--com", "6", "--silent"});
    ASSERT_TRUE(answering.waitForLineWith("COM4 is ")) << answering.seen();
    ASSERT_TRUE(silent.waitForLineWith("COM6 is ")) << silent.seen();
    std::filesystem::create_directories(portLinkFolder());
    ASSERT_EQ(symlink("/nonexistent/tty", portLinkPath(5).c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        const char *phrase;
    };
    const Case cases[] = {
        {{"--com", "4", "12 V aus"}, "identified and the commands sent"},
        {{"--com", "6"}, "no programmer answered"},
        {{"--com", "5"}, "the port did not open"},
        {{"--com", "4", "17F00"}, "a wrong command line"},
        {{"--com", "0"}, "a wrong command line"},
        {{"--bind", "7", "/dev/null"}, "refused"},
        {{"--unbind", "7"}, "done"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{SKARVEL_LINK_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Program link(argv);
        std::string out;
        const int status = link.finish(out);
        EXPECT_NE(promised(c.phrase), -1) << "the usage text lacks \"" << c.phrase << "\":\n" << usage;
        EXPECT_EQ(status, promised(c.phrase)) << c.phrase << ":\n" << out;
    }
}

// The command line's conventions, alike in every program: --version and
// --help answer on standard output; a wrong command line says in one line on
// standard error what was wrong, points to --help and exits with 64.
TEST_F(Executables, EveryProgramAnswersItsCommandLineAlike)
{
    struct Case {
        const char *path;
        std::vector<std::string> args;
        int status;
        const char *out; // a leading part of standard output
        const char *err; // all of standard error, after "<program>: "
    };
    const Case cases[] = {
        {SKARVEL_LINK_PATH, {"--version"}, 0, "skarvel-link " SKARVEL_VERSION "\n", nullptr},
        {SKARVEL_SIM_PATH, {"--version"}, 0, "skarvel-sim " SKARVEL_VERSION "\n", nullptr},
        {SKARVEL_BENCH_PATH, {"--version"}, 0, "skarvel-bench " SKARVEL_VERSION "\n", nullptr},
        {SKARVEL_LINK_PATH, {"--help"}, 0, "Usage: skarvel-link [--com N]", nullptr},
        {SKARVEL_SIM_PATH, {"-h"}, 0, "Usage: skarvel-sim [options]\n", nullptr},
        {SKARVEL_BENCH_PATH, {"--help"}, 0, "Usage: skarvel-bench [--commands N]", nullptr},
        // Answered where they stand, after the options before them.
        {SKARVEL_LINK_PATH, {"--com", "3", "ICSP", "--version"}, 0, "skarvel-link " SKARVEL_VERSION "\n", nullptr},
        {SKARVEL_LINK_PATH, {"--frobnicate"}, 64, "", "unknown option \"--frobnicate\""},
        {SKARVEL_SIM_PATH, {"--frobnicate"}, 64, "", "unknown option \"--frobnicate\""},
        {SKARVEL_BENCH_PATH, {"-x"}, 64, "", "unknown option \"-x\""},
        {SKARVEL_LINK_PATH, {"ICSP", "17F00"}, 64, "", "unknown command \"17F00\""},
        {SKARVEL_SIM_PATH, {"silent"}, 64, "", "unknown argument \"silent\""},
        {SKARVEL_BENCH_PATH, {"-"}, 64, "", "unknown argument \"-\""},
        {SKARVEL_LINK_PATH, {"ICSP", "--com"}, 64, "", "--com wants a number from 1, and none is given"},
        {SKARVEL_SIM_PATH, {"--reply"}, 64, "", "--reply wants two bytes such as 0x23,0x02, and none is given"},
        {SKARVEL_BENCH_PATH, {"--commands"}, 64, "", "--commands wants a number from 1 to 1000000, and none is given"},
        {SKARVEL_SIM_PATH, {"--reply", "0x23"}, 64, "", "--reply wants two bytes such as 0x23,0x02, not \"0x23\""},
        {SKARVEL_SIM_PATH, {"--delay", "--silent"}, 64, "", "--delay wants milliseconds, not \"--silent\""},
        // The first mistake is the one told, even before --help.
        {SKARVEL_LINK_PATH, {"--com", "0", "--help"}, 64, "", "--com wants a number from 1, not \"0\""},
        // Binding: a mode of its own, which takes no connect arguments.
        {SKARVEL_LINK_PATH, {"--bind", "0", "/dev/ttyUSB0"}, 64, "", "--bind wants a number from 1, not \"0\""},
        {SKARVEL_LINK_PATH, {"--bind", "2"}, 64, "", "--bind wants a device after its number, and none is given"},
        {SKARVEL_LINK_PATH,
         {"--bind", "2", "--list"},
         64,
         "",
         "--bind wants a device after its number, not \"--list\""},
        {SKARVEL_LINK_PATH, {"--unbind"}, 64, "", "--unbind wants a number from 1, and none is given"},
        {SKARVEL_LINK_PATH, {"--unbind", "COM2"}, 64, "", "--unbind wants a number from 1, not \"COM2\""},
        {SKARVEL_LINK_PATH, {"--list", "--com", "2"}, 64, "", "--list and --com do not go together"},
        {SKARVEL_LINK_PATH, {"ICSP", "--bind", "2", "/dev/ttyUSB0"}, 64, "", "ICSP and --bind do not go together"},
        {SKARVEL_LINK_PATH, {"--list", "--unbind", "2"}, 64, "", "--list and --unbind do not go together"},
        {SKARVEL_LINK_PATH, {"--list", "5vaus"}, 64, "", "--list and 5vaus do not go together"},
        {SKARVEL_LINK_PATH, {"--force"}, 64, "", "--force goes with --bind only"},
        {SKARVEL_LINK_PATH, {"--unbind", "2", "--force"}, 64, "", "--force goes with --bind only"},
        {SKARVEL_LINK_PATH, {"--force", "--list"}, 64, "", "--force goes with --bind only"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{c.path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const std::string &a : argv)
            line += a + ' ';
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.status, c.status) << line;
        EXPECT_EQ(run.out.substr(0, std::strlen(c.out)), c.out) << line;
        if (c.err == nullptr) {
            EXPECT_EQ(run.err, "") << line;
            continue;
        }
        EXPECT_EQ(run.out, "") << line;
        const std::string program = std::filesystem::path(c.path).filename();
        // NOLINTNEXTLINE(performance-inefficient-string-concatenation): the message as it reads
        const std::string usage = program + ": " + c.err + "\nTry '" + program + " --help'\n";
        EXPECT_EQ(run.err, usage) << line;
    }
}

// Both programs read a COM number the same way: decimal digits only, so that
// "010" names COM10 to the simulator and to the link alike.
TEST_F(Executables, ComNumbersMeanTheSamePortToEveryProgram)
{
    {
        Program sim({SKARVEL_SIM_PATH, "--com", "010"});
        ASSERT_TRUE(sim.waitForLineWith("COM10 is /dev/pts/")) << sim.seen();
        EXPECT_TRUE(std::filesystem::is_symlink(portLinkPath(10)));
        Program link({SKARVEL_LINK_PATH, "--com", "010", "ICSP"});
        std::string out;
        EXPECT_EQ(link.finish(out), 0) << out;
        EXPECT_NE(out.find("COM10 is /dev/pts/"), std::string::npos) << out;
        EXPECT_NE(out.find("sent \"ICSP\": 0x02 0x01 0x00\n"), std::string::npos) << out;
        // The simulator's answer to the identify byte is what proves that
        // both reached the same line. The ICSP bytes are not waited for
        // here: the link closes the port 6 ms after the first of them, and
        // closing discards both queues. A pseudo-terminal hands written
        // bytes to the other side later, in the kernel's own time, and on a
        // busy machine the close can discard them on the way; a UART or a
        // USB adapter takes them into the chip at once.
        EXPECT_TRUE(sim.waitForLineWith("0x01  identify")) << sim.seen();
    }

    // Neither program takes a number that is not plain decimal from 1 to
    // 99999; each says so and ends with the usage error's status.
    const char *const wrong[] = {"0", "00", "100000", "0x0a", "+10", "-1", " 10", "10 ", "10x", "1e1", ""};
    for (const char *program : {SKARVEL_SIM_PATH, SKARVEL_LINK_PATH}) {
        for (const char *number : wrong) {
            Program p({program, "--com", number});
            std::string out;
            EXPECT_EQ(p.finish(out), 64) << program << " --com \"" << number << "\":\n" << out;
            EXPECT_NE(out.find("--com wants a number from 1, not \"" + std::string(number) + "\"\n"),
                      std::string::npos)
                << out;
        }
    }
}

TEST_F(Executables, SimulatorRefusesALiveBindingAndHangsUpWhenAsked)
{
    std::filesystem::create_directories(portLinkFolder());
    ASSERT_EQ(symlink("/dev/null", portLinkPath(4).c_str()), 0);
    {
        Program sim({SKARVEL_SIM_PATH, "--com", "4"});
        std::string out;
        EXPECT_EQ(sim.finish(out), 1) << out;
        EXPECT_NE(
            out.find("skarvel-sim: COM4 is bound to /dev/null, which is there; --force replaces the link\n"),
            std::string::npos)
            << out;
    }

    Program sim({SKARVEL_SIM_PATH, "--com", "4", "--force", "--hangup-after", "1"});
    ASSERT_TRUE(sim.waitForLineWith("COM4 is /dev/pts/")) << sim.seen();
    Program link({SKARVEL_LINK_PATH, "--com", "4"});
    std::string out;
    // Either "no device" or a serial error, depending on when the hang-up
    // lands; never "found".
    const int rc = link.finish(out);
    EXPECT_TRUE(rc == 1 || rc == 2) << out;
    EXPECT_EQ(sim.finish(out), 0) << out;
    EXPECT_NE(out.find("hung up after 1 byte\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::is_symlink(portLinkPath(4)));
}

// Binding with skarvel-link on pseudo-terminals, row after row on the same
// link folder: what each run prints and exits with, and where the link
// leads afterwards. A pseudo-terminal has no /dev/serial name, so the link
// names it as it is, with a warning.
TEST_F(Executables, LinkBindsRefusesAndUnbinds)
{
    const Pty first;
    const Pty second;
    const std::string &a = first.slavePath();
    const std::string &b = second.slavePath();
    const std::string folder = portLinkFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(portLinkPath(5)) << "mine"; // no link: never touched
    const auto warning = [](const std::string &device) {
        return "skarvel-link: warning: no name under /dev/serial/by-id or by-path leads to " + device
               + ", so the link names the device itself, whose name can change\n";
    };
    const auto bound = [&](int com, const std::string &device, const char *tail = "") {
        return "COM" + std::to_string(com) + " is " + device + " (link " + folder + "/com"
               + std::to_string(com) + ")" + tail + "\n";
    };
    const std::string notALink = "skarvel-link: " + folder + "/com5 is not a symbolic link; not touching it\n";

    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): in the order a row reads
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        int com;          // the link looked at afterwards
        std::string link; // where it leads then; "" no link
    };
    const Row rows[] = {
        {{"--bind", "3", a}, 0, bound(3, a), warning(a), 3, a},
        {{"--bind", "3", a}, 0, bound(3, a, ", as it was"), "", 3, a},
        {{"--bind", "3", b},
         1,
         "",
         "skarvel-link: COM3 is bound to " + a + " already; --force replaces the link\n",
         3,
         a},
        {{"--bind", "3", b, "--force"}, 0, bound(3, b), warning(b), 3, b},
        {{"--force", "--bind", "03", a}, 0, bound(3, a), warning(a), 3, a},
        {{"--bind", "4", "/dev/console"},
         1,
         "",
         "skarvel-link: /dev/console is the kernel's console, no port for the programmer\n",
         4,
         ""},
        {{"--bind", "4", "/dev/null"}, 1, "", "skarvel-link: /dev/null is not a serial port\n", 4, ""},
        // A new pseudo-terminal's master each time it is opened: nothing on the other side.
        {{"--bind", "4", "/dev/ptmx"}, 1, "", "skarvel-link: /dev/ptmx is not a serial port\n", 4, ""},
        {{"--bind", "4", folder}, 1, "", "skarvel-link: " + folder + " is not a serial port\n", 4, ""},
        {{"--bind", "4", "/nonexistent/ttyUSB9"},
         1,
         "",
         "skarvel-link: nothing is at /nonexistent/ttyUSB9; 'skarvel-link --list' shows the serial devices\n",
         4,
         ""},
        {{"--bind", "5", a, "--force"}, 1, "", notALink, 5, ""},
        {{"--unbind", "3"}, 0, "COM3 is /dev/ttyS2 again (link to " + a + " removed)\n", "", 3, ""},
        {{"--unbind", "3"}, 0, "COM3 is /dev/ttyS2 (no link to remove)\n", "", 3, ""},
        {{"--unbind", "5"}, 1, "", notALink, 5, ""},
    };
    for (const Row &row : rows) {
        std::vector<std::string> argv{SKARVEL_LINK_PATH};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string line;
        for (const std::string &arg : row.args)
            line += arg + ' ';
        SCOPED_TRACE(line);
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        const std::string link = portLinkPath(row.com);
        EXPECT_EQ(std::filesystem::is_symlink(link) ? std::filesystem::read_symlink(link).string() : "",
                  row.link);
    }
    std::ifstream kept(portLinkPath(5));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

// --list: a line for each of COM1 to COM16, in order, beginning with the
// name and the device it reaches, then the serial devices that none
// reaches, each line beginning with a path. It opens no device: the
// pseudo-terminal bound as COM3 sees no open.
TEST_F(Executables, LinkListsEveryComNameAndOpensNoDevice)
{
    const Pty pty;
    links_.bind(3, pty.slavePath());
    links_.bind(4, "/nonexistent/tty");
    links_.bind(5, "/dev/null");
    links_.bind(6, "/dev/console");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.slavePath().c_str(), IN_OPEN), 0);

    const Finished run = runToEnd({SKARVEL_LINK_PATH, "--list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 18u) << run.out;
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(lines[n - 1].rfind("COM" + std::to_string(n) + (n < 10 ? "   /" : "  /"), 0), 0u)
            << lines[n - 1];
    EXPECT_EQ(lines[2], "COM3   " + pty.slavePath() + "  link: a pseudo-terminal");
    EXPECT_EQ(lines[3], "COM4   /nonexistent/tty  link: nothing there");
    EXPECT_EQ(lines[4], "COM5   /dev/null  link: not a serial port");
    EXPECT_EQ(lines[5], "COM6   /dev/console  link: the kernel's console, no port for the programmer");
    EXPECT_EQ(lines[15].rfind("COM16  /dev/ttyS15  no link: ", 0), 0u) << lines[15];
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[17].rfind("Serial devices that no COM name reaches:", 0), 0u) << lines[17];
    for (std::size_t i = 18; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("/dev/", 0), 0u) << lines[i];

    inotify_event event{};
    EXPECT_EQ(read(watch, &event, sizeof event), -1) << "the pseudo-terminal was opened";
    close(watch);
}

// After an open that failed, one line in plain words follows the error
// line: no device (2), no permission (13, the tool run as the ordinary user
// nobody on a pseudo-terminal of group dialout), the port held (16: by a
// port open in this test, whose lock file names this process; or the
// kernel's console; 11: a device that another program locked with flock and
// no lock file). Giving the pseudo-terminal to group dialout and running the
// tool as nobody take root, hence the suite's name.
using ExecutablesAsRoot = Executables;

TEST_F(ExecutablesAsRoot, LinkExplainsWhyThePortDidNotOpen)
{
    const Pty held;
    const Pty forbidden;
    const Pty flocked;
    links_.bind(4, "/nonexistent/tty");
    links_.bind(6, "/dev/console");
    links_.bind(7, held.slavePath());
    links_.bind(8, forbidden.slavePath());
    links_.bind(9, flocked.slavePath());

    // The pseudo-terminal as a serial adapter's node is: group dialout, rw for
    // the group. The user nobody runs a copy of the tool, reached through
    // folders it may enter.
    const group *dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "no group dialout";
    ASSERT_EQ(chown(forbidden.slavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(forbidden.slavePath().c_str(), 0660), 0);
    for (const std::string &f : {links_.configHome(), links_.configHome() + "/skarvel", portLinkFolder()})
        ASSERT_EQ(chmod(f.c_str(), 0755), 0) << f;
    const std::string tool = links_.scratchPath("skarvel-link");
    std::filesystem::copy_file(SKARVEL_LINK_PATH, tool);
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", tool};

    std::ifstream commFile("/proc/self/comm");
    std::string comm;
    std::getline(commFile, comm);
    std::string lockName = held.slavePath().substr(std::strlen("/dev/"));
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    SerialPort holder;
    SerialSettings settings = holder.settings();
    settings.port = "COM7";
    holder.setSettings(settings);
    holder.open();
    const UniqueFd flockHolder(open(flocked.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(flockHolder);
    ASSERT_EQ(flock(flockHolder.get(), LOCK_EX | LOCK_NB), 0);

    const std::string join =
        "group dialout may open it; join it with 'sudo adduser nobody dialout' and log in again";
    const struct {
        int com;
        bool nobody;
        std::string device;
        int code;
        std::string hint;
    } cases[] = {
        {4, false, "/nonexistent/tty", 2,
         "Nothing is at /nonexistent/tty, where COM4's link points: plug its adapter in, or see the serial "
         "devices "
         "with 'skarvel-link --list' and bind one with 'skarvel-link --bind 4 DEVICE'."},
        {99999, false, "/dev/ttyS99998", 2,
         "Nothing is at /dev/ttyS99998, and no link binds COM99999: 'skarvel-link --list' shows the serial "
         "devices, "
         "'skarvel-link --bind 99999 DEVICE' binds one."},
        {8, true, forbidden.slavePath(), 13, "You may not open " + forbidden.slavePath() + ": " + join + "."},
        {7, false, held.slavePath(), 16,
         "Process " + std::to_string(getpid()) + " (" + comm
             + ") holds the port: its lock file /run/lock/LCK.." + lockName + " names it."},
        {6, false, "/dev/console", 16,
         "/dev/console is the kernel's console, which is never opened as a port: bind the programmer's "
         "adapter "
         "with 'skarvel-link --bind 6 DEVICE'."},
        {9, false, flocked.slavePath(), 11,
         "Another program has " + flocked.slavePath() + " open for itself and keeps no lock file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.com));
        std::vector<std::string> argv = c.nobody ? asNobody : std::vector<std::string>{SKARVEL_LINK_PATH};
        argv.insert(argv.end(), {"--com", std::to_string(c.com)});
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "COM" + std::to_string(c.com) + " is " + c.device + "\n");
        EXPECT_EQ(run.err, "Unable to open com port (win error code: " + std::to_string(c.code) + ")\n"
                               + c.hint + "\n");
    }

    // --list tells the same reason for the port that nobody may not open.
    std::vector<std::string> list = asNobody;
    list.push_back("--list");
    const Finished run = runToEnd(list);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nCOM8   " + forbidden.slavePath()
                           + "  link: a pseudo-terminal; you may not open it: " + join + "\n"),
              std::string::npos)
        << run.out;
}

} // namespace
} // namespace skarvel::testing
