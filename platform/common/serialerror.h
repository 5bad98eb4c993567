#pragma once
// The serial layer's one error type.
//
// Its text is what the operator reads: the failing step followed by
// " (win error code: N)", N being the operating system's error number taken
// straight after the failing call. The steps and the "win error code" wording
// are kept as the programmer's users have always read them in the tester's
// error box and in its documentation. On Windows the number is
// GetLastError()'s, on Linux the errno.
//
// Its kind is what the program acts on. It is decided once, from that number,
// when the error is made (serialErrorKind, which each system's layer defines
// for its own numbers), so that no caller looks at error numbers itself.

#include <stdexcept>
#include <string>

namespace skarvel {

// The errno values named are Linux's (posix/serialerror.cpp); Windows' own
// numbers are in win32/serialerror.cpp.
enum class SerialErrorKind {
    LineGone,       // the line went away (hung up, adapter pulled): EIO, ENXIO, ENODEV
    Busy,           // another program holds the port: EBUSY, EAGAIN
    NotFound,       // the name leads to no serial port: ENOENT, ENOTDIR, ENOTTY, EISDIR, ELOOP
    Access,         // not allowed: EACCES, EPERM, EROFS
    InvalidSetting, // the driver refused a setting: EINVAL
    Other,
};

// The kind of a failure with this error number.
SerialErrorKind serialErrorKind(int osError) noexcept;

class SerialError : public std::runtime_error {
public:
    SerialError(const std::string &step, int osError)
        : std::runtime_error(step + " (win error code: " + std::to_string(osError) + ")"),
          kind_(serialErrorKind(osError)), osError_(osError)
    {
    }
    SerialErrorKind kind() const { return kind_; }
    // The error number in the text, for a tool that explains it further.
    int osError() const { return osError_; }

private:
    SerialErrorKind kind_;
    int osError_;
};

// The steps, as the operator reads them.
inline constexpr const char *OpenFailed = "Unable to open com port";
inline constexpr const char *SetupCommFailed = "SetupComm function failed";
inline constexpr const char *SetCommStateFailed = "SetCommState function failed";
inline constexpr const char *SetCommTimeoutsFailed = "SetCommTimeouts failed";
inline constexpr const char *PurgeCommFailed = "PurgeComm function failed";
inline constexpr const char *WriteFileFailed = "WriteFile function failed";
inline constexpr const char *ReadFileFailed = "ReadFile function failed";
inline constexpr const char *ClearCommErrorFailed = "ClearCommError function failed";

} // namespace skarvel
