/*
 * Labels a byte stream one decode() call at a time, in order of arrival. The count of parameters
 * still due is the only state kept between calls, so each stream needs its own decoder.
 */
#include "commanddecoder.h"

#include "devicelink.h"

namespace skarvel::sim {

namespace {

const char *targetName(std::uint8_t value)
{
    switch (value) {
    case Target16F84: return "16F84";
    case TargetIcsp: return "ICSP";
    case Target16F876: return "16F876";
    case Target16F873: return "16F873";
    default: return "parameter";
    }
}

} // namespace

Decoded CommandDecoder::decode(std::uint8_t byte)
{
    // Checked before the commands: 0x02 0x01 0x01 gives chip select, ICSP, parameter, and the next
    // byte is a command again.
    if (parametersLeft_ == 2) {
        parametersLeft_ = 1;
        return {ByteRole::Target, targetName(byte)};
    }
    if (parametersLeft_ == 1) {
        parametersLeft_ = 0;
        return {ByteRole::Parameter, "parameter"};
    }
    switch (byte) {
    case CmdIdentify: return {ByteRole::Identify, "identify"};
    case CmdSelectChip: parametersLeft_ = 2; return {ByteRole::ChipSelect, "chip select"};
    case Cmd5VOn: return {ByteRole::Supply, "5 V on"};
    case Cmd5VOff: return {ByteRole::Supply, "5 V off"};
    case Cmd12VOn: return {ByteRole::Supply, "12 V on"};
    case Cmd12VOff: return {ByteRole::Supply, "12 V off"};
    default: return {ByteRole::Unknown, "unknown"};
    }
}

} // namespace skarvel::sim
