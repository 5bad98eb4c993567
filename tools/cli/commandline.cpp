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
    return true;
}

void Arguments::help() const
{
    std::fputs(usage_, stdout);
    std::exit(0);
}

const char *Arguments::value()
{
    if (index_ + 1 >= argc_)
        fail(current_ + " wants a value");
    return argv_[++index_];
}

unsigned long Arguments::number(unsigned long min, unsigned long max, const char *wants)
{
    const std::string option = current_;
    const auto n = decimal(value(), min, max);
    if (!n)
        fail(option + " wants " + wants);
    return *n;
}

int Arguments::comNumber()
{
    return static_cast<int>(number(FirstComPort, LastComNumber, "a number from 1"));
}

void Arguments::fail(const std::string &text) const
{
    std::fprintf(stderr, "%s: %s\n%s", program_, text.c_str(), usage_);
    std::exit(UsageExitStatus);
}

} // namespace skarvel::cli
