#pragma once
// The tester's settings file: one byte in "Skarvel.cfg" in the working
// directory, read at start and written back at exit, passed through unchanged.
//
// Principles of operation:
// - Reading asks for read and write access to an existing file. A file that
//   is missing, read-only, locked by another program or not a file at all
//   counts as "cannot be opened": nothing is read and no error is raised.
//   Exactly one byte is read, whatever the file's length; an empty file is the
//   run time's error 100.
// - Writing never truncates the old file before the new byte is safe: the
//   byte goes into a temporary file beside it (same mode), is flushed to the
//   disk and renamed over the old one. A failed write therefore leaves the old
//   file whole. A file that exists but cannot be opened for writing, or a
//   folder where the temporary file cannot be created, is skipped silently.
//   A symbolic link is followed, so the link stays and its target is
//   replaced; a target that is not a regular file (a device) is written in
//   place, as there is nothing to rename over.
// - Failures are thrown as FileError, whose text is the run time's
//   input/output error text for the failure.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace skarvel {

inline constexpr const char *SettingsFileName = "Skarvel.cfg";

// The run time's own input/output error codes; every other code is the
// operating system's.
inline constexpr int ReadPastEndCode = 100;
inline constexpr int DiskFullCode = 101;
inline constexpr int InvalidNumericCode = 106;

// The operator's text for a run-time error code: 2 "Datei nicht gefunden",
// 3 "Ungültiger Dateiname", 4 "Zu viele geöffnete Dateien",
// 5 "Dateizugriff verweigert", 100, 101, 106 as named above, and
// "E/A-Fehler %d" for any other code.
std::string ioErrorText(int code);

// A Linux errno is reported by meaning: ENOENT as 2, ENAMETOOLONG/EINVAL as 3,
// EMFILE/ENFILE as 4, EACCES/EPERM/EROFS as 5, ENOSPC/EDQUOT as 101; any other
// errno as "E/A-Fehler <errno>" (so EIO, errno 5, reads "E/A-Fehler 5", not
// the text of code 5).
class FileError : public std::runtime_error {
public:
    // A failure of the run time itself (ReadPastEndCode, DiskFullCode, ...).
    static FileError runtime(int code);
    // A failure of a system call, errno taken straight after it.
    static FileError fromErrno(int error);

    int code() const { return code_; }

private:
    FileError(int code, const std::string &text) : std::runtime_error(text), code_(code) {}
    int code_;
};

// Reads the first byte of the settings file at path. Returns 0 when the file
// cannot be opened. Throws FileError when it opens but reading or closing
// fails (an empty file: ReadPastEndCode).
std::uint8_t readSettingsByte(const std::string &path = SettingsFileName);

// Leaves a file of exactly one byte, value, at path. Skips silently when an
// existing file cannot be opened for writing or the new one cannot be
// created. Throws FileError when writing, flushing or replacing fails; the old
// file is then as it was.
void writeSettingsByte(std::uint8_t value, const std::string &path = SettingsFileName);

} // namespace skarvel
