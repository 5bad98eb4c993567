#pragma once
// The serial layer's one error type. Its text is what the operator reads:
// the failing step followed by " (win error code: N)", N being the operating
// system's error number taken straight after the failing call.

#include <stdexcept>
#include <string>

namespace skarvel {

class SerialError : public std::runtime_error {
public:
    SerialError(const std::string &step, int osError)
        : std::runtime_error(step + " (win error code: " + std::to_string(osError) + ")"),
          osError_(osError)
    {
    }
    int osError() const { return osError_; }

private:
    int osError_;
};

// The errors of a line that is gone (hung up, adapter pulled): EIO, ENXIO,
// ENODEV. Nothing will pass that descriptor again; the port must be opened
// afresh.
bool isHangUpError(int osError) noexcept;

// The steps, as the operator reads them.
inline constexpr const char *OpenFailed = "Unable to open com port";
inline constexpr const char *SetupCommFailed = "SetupComm function failed";
inline constexpr const char *SetCommStateFailed = "SetCommState function failed";
inline constexpr const char *PurgeCommFailed = "PurgeComm function failed";
inline constexpr const char *WriteFileFailed = "WriteFile function failed";
inline constexpr const char *ReadFileFailed = "ReadFile function failed";
inline constexpr const char *ClearCommErrorFailed = "ClearCommError function failed";

} // namespace skarvel
