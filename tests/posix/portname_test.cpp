// How a "Port" entry of the setup dialog becomes the name the port is opened
// with, and the integer reading beneath it.

#include "portname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarvel {
namespace {

struct NameCase {
    std::string entry;
    std::string expected;
};

TEST(NormalisedPortName, Table)
{
    const std::vector<NameCase> cases = {
        // Names as the port list shows them.
        {"COM2", "COM2"},
        {"com7", "COM7"},
        {"cOm3", "COM3"},
        {"COM10", "COM10"},
        {"COM16", "COM16"},
        // Outside 1 … 16, or nothing to read: the first port.
        {"COM17", "COM1"},
        {"COM0", "COM1"},
        {"COM-1", "COM1"},
        {"COM-2", "COM1"},
        {"", "COM1"},
        {"COM", "COM1"},
        {"CO", "COM1"},
        {"COMCOM2", "COM1"},
        // The number alone, and what the integer reading allows before it.
        {"5", "COM5"},
        {" 5", "COM5"},
        {"COM  5", "COM5"},
        {"+3", "COM3"},
        {"COM+3", "COM3"},
        {"COM007", "COM7"},
        // Hexadecimal in its three spellings, any case.
        {"COM$F", "COM15"},
        {"COM$f", "COM15"},
        {"COMx10", "COM16"},
        {"COMX0A", "COM10"},
        {"COM0X10", "COM16"},
        {"COM0x10", "COM16"},
        {"COM$11", "COM1"},
        // Trailing characters, blanks included, make the entry unreadable.
        {"COM 2x", "COM1"},
        {"COM2 ", "COM1"},
        {"COM2\t", "COM1"},
        {"\tCOM2", "COM1"},
        {"COM\t2", "COM1"},
        {"COM$", "COM1"},
        {"COMx", "COM1"},
        {"COM0x", "COM1"},
        {"COM-", "COM1"},
        {"COM+-2", "COM1"},
        {"COM$G", "COM1"},
        {"COM1.5", "COM1"},
        // Too large for 32 bits, wrapped numbers included.
        {"COM99999999999", "COM1"},
        {"COM4294967298", "COM1"},
        {"COM$100000002", "COM1"},
        {"COM$FFFFFFFE", "COM1"},
        // Bytes outside ASCII are no digits.
        {"COM\xd9\xa3", "COM1"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE("entry \"" + c.entry + "\"");
        EXPECT_EQ(normalisedPortName(c.entry), c.expected);
    }
}

struct IntegerCase {
    std::string text;
    bool readable;
    long long value;
};

TEST(ParseEntryInteger, Table)
{
    const std::vector<IntegerCase> cases = {
        {"0", true, 0},
        {"-0", true, 0},
        {"  42", true, 42},
        {"-17", true, -17},
        {"2147483647", true, 2147483647LL},
        {"-2147483648", true, -2147483648LL},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$7FFFFFFF", true, 2147483647LL},
        {"$FFFFFFFF", true, -1},
        {"$80000000", true, -2147483648LL},
        {"0x000000001", true, 1},
        {"-$10", true, -16},
        // Hexadecimal stays in 32 bits when negated, too.
        {"-$80000000", true, -2147483648LL},
        {"-$FFFFFFFF", true, 1},
        {"$100000000", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"+", false, 0},
        {"1 ", false, 0},
        {"1e3", false, 0},
    };
    for (const IntegerCase &c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        long long value = 12345;
        EXPECT_EQ(parseEntryInteger(c.text, value), c.readable);
        if (c.readable)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, 12345) << "a failed reading leaves the value alone";
    }
}

} // namespace
} // namespace skarvel
