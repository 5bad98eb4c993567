/*
 * Builds names of the form "COMn" and takes them apart again; comNumber has hasComPrefix check the
 * prefix, then reads the digits itself.
 */
#include "comnames.h"

#include <cctype>

namespace skarvel {

std::string comName(int number)
{
    return std::string(ComPrefix) + std::to_string(number);
}

bool hasComPrefix(std::string_view name)
{
    if (name.size() < ComPrefix.size())
        return false;
    for (std::size_t i = 0; i < ComPrefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != ComPrefix[i])
            return false;
    }
    return true;
}

int comNumber(const std::string &name)
{
    if (name.size() <= ComPrefix.size() || name.size() > 12 || !hasComPrefix(name))
        return 0;
    // Decimal digits only, and no leading zero: "COM02" is not a port name.
    if (name[ComPrefix.size()] == '0')
        return 0;
    int number = 0;
    for (std::size_t i = ComPrefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
        // Tested after each digit, so number is at most 99999 before the next multiplication and
        // cannot overflow: "COM100000" is refused at its sixth digit.
        if (number > LastComNumber)
            return 0;
    }
    return number;
}

} // namespace skarvel
