#pragma once
// How the setup dialog turns the chosen "Port" entry into a port name.

#include <string>

namespace skarvel {

// Reads the number of a port entry as the Setup dialog always has, so that an
// entry typed in the old forms still names the same port: leading blanks, an
// optional sign, decimal, or hexadecimal written as "$1F", "x1F" or "0x1F"
// (any case). Returns false for anything else, trailing characters and
// overflow of 32 bits included.
bool parseEntryInteger(const std::string &text, long long &value);

// "COM%d" with a number from 1 to 16: a leading "COM" in any case is dropped,
// the rest is read by parseEntryInteger, and a number that is missing,
// unreadable or outside 1 … 16 becomes 1.
std::string normalisedPortName(const std::string &entry);

} // namespace skarvel
