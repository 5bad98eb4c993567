#pragma once
// The tester's settings file: one byte in "Skarvel.cfg" in the working
// directory, read at start and written back at exit, passed through unchanged.
//
// Principles of operation, on both systems:
// - Reading asks for read and write access to an existing file and lets
//   other programs read and write it meanwhile. A file that is missing
//   counts as none; one that is there but cannot be opened so (read-only,
//   locked by another program, not a file at all) counts as "cannot be
//   opened": nothing is read and no error is raised. Exactly one byte is
//   read, whatever the file's length; an empty file is error 100,
//   "Versuch hinter dem Dateiende zu lesen".
// - What reading found decides the write at exit (writeAtExit): a file that
//   was there but whose byte could not be read (it could not be opened, or
//   reading it failed) is left alone; a missing or empty file gets the byte.
// - Writing leaves the file holding exactly the one byte, flushed to the
//   disk. A file that cannot be opened for writing or created is skipped
//   silently. A write that completes short is error 101, "Zu wenig
//   Speicherplatz"; any other failure of writing, flushing or closing is
//   reported with the system's error number.
// - Failures are thrown as FileError, whose text is the operator's
//   input/output error text for the failure (the German texts and codes the
//   tester's users have always been shown).
//
// What each system adds:
// - Linux (posix/settingsfile.cpp): "read-only" is a regular file with no
//   write permission bit for anyone, which holds for root too; "locked" is
//   an exclusive flock of another program. Writing keeps the file's identity
//   (owner, mode, hard links, a symbolic link and its target): the file is
//   opened in place, created when missing, and a symbolic link is followed.
//   A file that already holds exactly the byte is not written at all.
//   Otherwise the byte goes to offset 0 and the file is cut to one byte, so
//   a failed write leaves the old first byte in place; a file just created
//   has its folder flushed too, so that its name survives a power failure.
//   Pipes and sockets are skipped, without waiting on them.
// - Windows (win32/settingsfile.cpp): "read-only" is the read-only
//   attribute, "locked" a file that another program holds without sharing
//   it; a folder cannot be opened as a file either. Writing creates the file
//   anew (an existing one is truncated) and writes the byte, so a failed
//   write leaves it empty, which the next start reports as an empty file.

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

class FileError : public std::runtime_error {
public:
    // A failure the file layer names itself (ReadPastEndCode, DiskFullCode, ...).
    static FileError fromCode(int code);
    // A failure of a system call, its error number (errno on Linux,
    // GetLastError() on Windows) taken straight after it. Linux's errno is
    // reported by meaning: ENOENT as 2, ENAMETOOLONG/EINVAL as 3,
    // EMFILE/ENFILE as 4, EACCES/EPERM/EROFS as 5, ENOSPC/EDQUOT as 101.
    // Windows' numbers are the codes themselves (2, 3, 4 and 5 are its own
    // numbers for those texts). Any other number reads "E/A-Fehler <number>",
    // never the text of a code of the file layer's own that happens to share
    // it (Linux's EIO, errno 5, reads "E/A-Fehler 5").
    static FileError fromSystemError(int error);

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

// Leaves the file at path holding the one byte value, as the principles
// above say. Skips silently when the file cannot be opened for writing or
// created. Throws FileError when writing, cutting, flushing or closing fails.
void writeSettingsByte(std::uint8_t value, const std::string &path = SettingsFileName);

} // namespace skarvel
