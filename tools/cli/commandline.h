#pragma once
// The command lines of our programs (skarvel-sim, skarvel-link,
// skarvel-bench): one way to walk the arguments, to read a number and a COM
// number, and to say what was wrong.
//
// Numbers are decimal only: no sign, no blanks, no base prefix, nothing after
// the digits. A leading zero is just a digit, so "--com 010" is COM10 to every
// program. --help and -h print the usage text to standard output, --version
// the program's name and version, and both exit with 0. A wrong command line
// prints one line "<program>: <what>" and the hint "Try '<program> --help'"
// to standard error and exits with 64 (EX_USAGE).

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

    // Moves to the next argument; false when there is none left. --help, -h
    // and --version are answered on the way, and the program ends there.
    bool next();
    // The argument moved to.
    const std::string &current() const { return current_; }

    // The value that follows the current option; a usage error saying
    // "<option> wants <wants>" when there is none.
    const char *value(const char *wants);
    // That value as a decimal number from min to max; otherwise the same
    // usage error, naming the value given.
    unsigned long number(unsigned long min, unsigned long max, const char *wants);
    // That value as the n of COMn (decimal, 1 to LastComNumber).
    int comNumber();

    // The current argument is none the program knows: an unknown option
    // when it begins with '-', otherwise an unknown <word> ("command" for a
    // program that takes words, "argument" for one that takes none).
    [[noreturn]] void unknown(const char *word) const;
    // The current option was given the value `given`, which is not what it
    // wants.
    [[noreturn]] void badValue(const std::string &given, const char *wants) const;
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
