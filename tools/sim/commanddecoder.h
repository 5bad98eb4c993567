#pragma once
// What a byte means to a Skarvel2 programmer, given the bytes before it.
//
// The programmer's command set is single bytes; only the chip selection
// (0x02) carries two parameter bytes, which are parameters whatever their
// value: an 0x01 right after 0x02 selects ICSP and asks for no identity.

#include <cstdint>
#include <string>

namespace skarvel::sim {

enum class ByteRole {
    Identify,   // 0x01 outside a chip selection: answered with two version bytes
    ChipSelect, // 0x02: two parameter bytes follow
    Target,     // the first parameter of a chip selection
    Parameter,  // the second parameter of a chip selection
    Supply,     // 0x04, 0x05, 0x0D, 0x0E
    Unknown,
};

struct Decoded {
    ByteRole role;
    std::string meaning; // "identify", "chip select", "ICSP", "5 V on", ...
};

class CommandDecoder {
public:
    Decoded decode(std::uint8_t byte);

private:
    int parametersLeft_ = 0;
};

} // namespace skarvel::sim
