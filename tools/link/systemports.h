#pragma once
// What skarvel-link does with the system's COM ports, each system its own
// way (systemports_posix.cpp, systemports_win32.cpp; tools/CMakeLists.txt
// builds one): the usage text's lines about them, --list, --bind and
// --unbind where the system has them, and the line in plain words after an
// open that failed.

#include <string>

namespace skarvel::linkports {

// The parts of the usage text that differ: the synopsis lines between the
// connect's and --help's, the lines on the port options after --trace's, and
// the exit statuses of the port options after "64 a wrong command line;".
extern const char *const UsageSynopsis;
extern const char *const UsageOptions;
extern const char *const UsageExitStatus;

// Where the system names its COM ports itself and skarvel-link binds none:
// why, the rest of the usage error that begins with the option's name
// ("--bind"). nullptr where --bind and --unbind work.
extern const char *const BindingRefusal;

// A port command of the command line.
struct PortCommand {
    enum class Kind { List, Bind, Unbind };
    Kind kind = Kind::List;
    int number = 0;     // --bind's and --unbind's N
    std::string device; // --bind's DEVICE
    bool force = false; // --bind's --force
};
// Runs it: the exit status (--list 0; --bind and --unbind 0 done, 1 refused).
int run(const PortCommand &command);

// One line in plain words after an open of COM<number> that failed with the
// system's error number error, for a cause that the first minute at a bench
// meets; "" for other causes.
std::string openFailureHint(int number, int error);

} // namespace skarvel::linkports
