#pragma once
// The tester's settings file: one byte in "Skarvel.cfg" in the working
// directory, read at start and written back at exit, passed through unchanged.
//
// Principles of operation:
// - Reading asks for read and write access to an existing file. A file that
//   is missing, read-only (no write permission bit for anyone, which holds
//   for root too), locked by another program or not a file at all counts as
//   "cannot be opened": nothing is read and no error is raised. Exactly one
//   byte is read, whatever the file's length; an empty file is error 100,
//   "Versuch hinter dem Dateiende zu lesen".
// - What reading found decides the write at exit: a file that was there but
//   whose byte could not be read (it could not be opened, or reading it
//   failed) is left alone; a missing or empty file gets the byte.
// - Writing keeps the file's identity (owner, mode, hard links, a symbolic
//   link and its target): the file is opened in place, created when
//   missing, and a symbolic link is followed. A file that already holds
//   exactly the byte is not written at all. Otherwise the byte goes to
//   offset 0, the file is cut to one byte and flushed to the disk, so a
//   failed write leaves the old first byte in place; a file just created
//   has its folder flushed too, so that its name survives a power failure. A file that exists but
//   cannot be opened for writing, or cannot be created, is skipped
//   silently; so are pipes and sockets, without waiting on them.
// - Failures are thrown as FileError, whose text is the operator's
//   input/output error text for the failure (the German texts and codes the
//   tester's users have always been shown).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace skarvel {

inline constexpr const char *SettingsFileName = "Skarvel.cfg";

// The file layer's own input/output error codes (a short read, a short
// write, an unreadable number); every other code is the operating system's.
inline constexpr int ReadPastEndCode = 100;
inline constexpr int DiskFullCode = 101;
inline constexpr int InvalidNumericCode = 106;

// The operator's text for an input/output error code: 2 "Datei nicht gefunden",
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
    // A failure the file layer names itself (ReadPastEndCode, DiskFullCode, ...).
    static FileError fromCode(int code);
    // A failure of a system call, errno taken straight after it.
    static FileError fromErrno(int error);

    int code() const { return code_; }

private:
    FileError(int code, const std::string &text) : std::runtime_error(text), code_(code) {}
    int code_;
};

// What reading the file at start found.
enum class SettingsFileFound {
    Nothing,     // no such file
    Byte,        // its first byte was read
    Empty,       // it holds no byte (error 100)
    Untouchable, // it is there, but could not be opened or its byte not read
};

// Whether the write at exit may touch the file: not when it was there at
// start and its byte could not be read.
inline bool writeAtExit(SettingsFileFound found)
{
    return found != SettingsFileFound::Untouchable;
}

// Reads the first byte of the settings file at path and says in found what
// it met. Returns 0 when the file cannot be opened. Throws FileError when it
// opens but reading or closing fails (an empty file: ReadPastEndCode);
// found is set before.
std::uint8_t readSettingsByte(SettingsFileFound &found, const std::string &path = SettingsFileName);

// Leaves the file at path holding the one byte value, written in place.
// Skips silently when the file cannot be opened for writing or created, or
// is a pipe or a socket. Throws FileError when writing, cutting or flushing
// fails; a file that held a byte then still holds its old first byte.
void writeSettingsByte(std::uint8_t value, const std::string &path = SettingsFileName);

} // namespace skarvel
