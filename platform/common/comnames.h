#pragma once
// The tester's port names: "COM1" … "COM16" in its Setup dialog, any "COMn"
// from the command-line tools. What device a name stands for, and which names
// the system has, is each system's own (comports.h).

#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

inline constexpr int FirstComPort = 1;
inline constexpr int LastComPort = 16;
// The highest n of a name "COMn". The tester lists 1 … 16, but a port can
// have any number, and the command-line tools take one up to this.
inline constexpr int LastComNumber = 99999;

// Every COM name begins with this, in any case.
inline constexpr std::string_view ComPrefix = "COM";
// "COMn".
std::string comName(int number);
// Whether name begins with "COM", in any case (what follows is not looked at).
bool hasComPrefix(std::string_view name);
// The number n of "COMn" (any case, n decimal from 1 to LastComNumber, no
// leading zero); 0 for any other name.
int comNumber(const std::string &name);

// The COM names of the serial ports the system has now, in the order of
// their numbers: what the Setup dialog offers. Each system finds them its
// own way (comports.cpp).
std::vector<std::string> availableComPorts();

} // namespace skarvel
