#pragma once
// The command lines of our programs (skarvel-sim, skarvel-link,
// skarvel-bench): one way to walk the arguments, to read a number and a COM
// number, and to say what was wrong.
//
// Numbers are decimal only: no sign, no blanks, no base prefix, nothing after
// the digits. A leading zero is just a digit, so "--com 010" is COM10 to every
// program. A wrong command line prints "<program>: <what>" and the usage text
// to standard error and exits with 64 (EX_USAGE); --help and -h print the
// usage text to standard output and exit with 0.

#include <optional>
#include <string>
#include <string_view>

namespace skarvel::cli {

inline constexpr int UsageExitStatus = 64;

// text as a decimal number from min to max, or nothing.
std::optional<unsigned long> decimal(std::string_view text, unsigned long min, unsigned long max);

class Arguments {
public:
    // program names the program in errors; usage is its whole usage text.
    Arguments(int argc, char **argv, const char *program, const char *usage);

    // Moves to the next argument; false when there is none left.
    bool next();
    // The argument moved to.
    const std::string &current() const { return current_; }
    // Whether it asks for help; help() then answers it.
    bool isHelp() const { return current_ == "--help" || current_ == "-h"; }
    [[noreturn]] void help() const;

    // The value that follows the current option; a usage error when there is
    // none.
    const char *value();
    // That value as a decimal number from min to max; otherwise a usage error
    // that says "<option> wants <wants>".
    unsigned long number(unsigned long min, unsigned long max, const char *wants);
    // That value as the n of COMn (decimal, 1 to LastComNumber).
    int comNumber();

    [[noreturn]] void fail(const std::string &text) const;

private:
    int argc_;
    char **argv_;
    int index_ = 0;
    const char *program_;
    const char *usage_;
    std::string current_;
};

} // namespace skarvel::cli
