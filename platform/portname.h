#pragma once
// How the setup dialog turns the chosen "Port" entry into a port name.

#include <string>

namespace skarvel {

// Reads text as an integer the way the tester's run time always has:
// leading blanks, an optional sign, decimal, or hexadecimal written as
// "$1F", "x1F" or "0x1F" (any case). Returns false for anything else,
// trailing characters and overflow of 32 bits included.
bool parseRuntimeInteger(const std::string &text, long long &value);

// "COM%d" with a number from 1 to 16: a leading "COM" in any case is dropped,
// the rest is read by parseRuntimeInteger, and a number that is missing,
// unreadable or outside 1 … 16 becomes 1.
std::string normalisedPortName(const std::string &entry);

} // namespace skarvel
