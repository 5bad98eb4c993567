/*
 * Reduces a free-form port entry to one of the names COM1 to COM16. normalisedPortName strips the
 * prefix, has parseEntryInteger read the rest and lets comName build the name anew; a refused or
 * out-of-range number falls back to the first port, so the caller gets no sign of it.
 */
#include "portname.h"

#include "comnames.h"

#include <cstdint>

namespace skarvel {

namespace {

bool isHexDigit(char c, int &digit)
{
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    else
        return false;
    return true;
}

} // namespace

bool parseEntryInteger(const std::string &text, long long &value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the blanks, sign or base mark: "", "-" and "0x" end here, so the loop
    // below has at least one character to judge.
    if (i == text.size())
        return false;

    // Decimal is limited to a signed 32-bit integer; hexadecimal to 32 bits,
    // read as two's complement ("$FFFFFFFF" is -1).
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int digit = 0;
        if (base == 10) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            digit = text[i] - '0';
        } else if (!isHexDigit(text[i], digit)) {
            return false;
        }
        magnitude = magnitude * base + digit;
        // Tested after each digit, so magnitude fits 32 bits before the next multiplication and
        // the 64-bit value cannot wrap, however long the text is.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16) {
        // 32-bit arithmetic throughout, the sign included: "-$80000000" is
        // -2147483648 and "-$FFFFFFFF" is 1.
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative)
            bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    if (static_cast<long long>(magnitude) > limit)
        return false;
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

std::string normalisedPortName(const std::string &entry)
{
    // "com $10" leaves " $10", which reads as 16 and gives "COM16"; "COM17" gives "COM1".
    const std::string rest = hasComPrefix(entry) ? entry.substr(ComPrefix.size()) : entry;
    long long number = 0;
    if (!parseEntryInteger(rest, number) || number < FirstComPort || number > LastComPort)
        number = FirstComPort;
    return comName(static_cast<int>(number));
}

} // namespace skarvel
