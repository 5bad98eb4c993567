/*
 * Walks argv with one index that next() and value() both advance, so a value taken for an option
 * is not seen again as an argument. number() and comNumber() build on value() and decimal(), which
 * reports bad text by returning nothing. Usage errors end in fail(), which exits the process, so
 * callers need no error path.
 */
#include "commandline.h"

#include "comports.h"

#include <cstdio>
#include <cstdlib>

namespace skarvel::cli {

std::optional<unsigned long> decimal(std::string_view text, unsigned long min, unsigned long max)
{
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<unsigned long>(c - '0');
        // Tested before multiplying, so value cannot pass max or wrap. With max 255 and value 25,
        // digit 5 gives 250 / 10 = 25 and passes; digit 6 gives 24 and is refused.
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < min)
        return std::nullopt;
    return value;
}

Arguments::Arguments(int argc, char **argv, const char *program, const char *usage)
    : argc_(argc), argv_(argv), program_(program), usage_(usage)
{
}

bool Arguments::next()
{
    if (index_ + 1 >= argc_)
        return false;
    current_ = argv_[++index_];
    if (current_ == "--help" || current_ == "-h") {
        std::fputs(usage_, stdout);
        std::exit(0);
    }
    if (current_ == "--version") {
        std::printf("%s %s\n", program_, SKARVEL_VERSION);
        std::exit(0);
    }
    return true;
}

const char *Arguments::value(const char *wants)
{
    if (index_ + 1 >= argc_)
        fail(current_ + " wants " + wants + ", and none is given");
    // current_ keeps the option's name for error texts; a following "--help" is taken as the
    // value.
    return argv_[++index_];
}

unsigned long Arguments::number(unsigned long min, unsigned long max, const char *wants)
{
    const char *given = value(wants);
    const auto n = decimal(given, min, max);
    if (!n)
        badValue(given, wants);
    return *n;
}

int Arguments::comNumber()
{
    return static_cast<int>(number(FirstComPort, LastComNumber, "a number from 1"));
}

void Arguments::unknown(const char *word) const
{
    // A lone "-" counts as a word, not an option.
    const bool option = current_.size() > 1 && current_[0] == '-';
    fail(std::string("unknown ") + (option ? "option" : word) + " \"" + current_ + "\"");
}

void Arguments::badValue(const std::string &given, const char *wants) const
{
    fail(current_ + " wants " + wants + ", not \"" + given + "\"");
}

void Arguments::fail(const std::string &text) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'\n", program_, text.c_str(), program_);
    std::exit(UsageExitStatus);
}

} // namespace skarvel::cli
