#include "settingsfile.h"

#include "widestring.h"

#include <utility>

#include <windows.h>

namespace skarvel {

// Windows' own error numbers are the table's codes: 2, 3, 4 and 5 have their
// texts, every other number reads "E/A-Fehler <number>". The numbers that
// share a code of the file layer's own (100, 101, 106: semaphore errors, which
// no file call gives) read so too, never as a short read or a short write.
FileError FileError::fromSystemError(int error)
{
    if (error == ReadPastEndCode || error == DiskFullCode || error == InvalidNumericCode)
        return FileError(error, "E/A-Fehler " + std::to_string(error));
    return fromCode(error);
}

namespace {

// The settings file's handle, closed on every way out; closeChecked() closes
// it on the way that reports a failing close.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

    void closeChecked()
    {
        if (!CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE))) {
            const int error = static_cast<int>(GetLastError());
            throw FileError::fromSystemError(error);
        }
    }

private:
    HANDLE handle_;
};

// Both opens ask for reading and writing and let other programs read and
// write the file meanwhile. A file with the read-only attribute, one that
// another program holds without sharing it, and a folder cannot be opened
// so (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION).
//
// The read-only attribute is also asked for itself. Windows refuses both
// opens of such a file, but Wine run by root does not: it keeps the
// attribute as the file's write permission bits, which root passes, and
// would read and then truncate the file. The rule holds wherever the file
// lies, as on Linux, where a file without write permission is read-only for
// root too.
HANDLE openSettingsFile(const std::string &path, DWORD disposition)
{
    const std::wstring name = widened(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::uint8_t readSettingsByte(SettingsFileFound &found, const std::string &path)
{
    found = SettingsFileFound::Untouchable;
    FileHandle file(openSettingsFile(path, OPEN_EXISTING));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            found = SettingsFileFound::Nothing;
        return 0;
    }
    std::uint8_t value = 0;
    DWORD got = 0;
    if (!ReadFile(file.get(), &value, 1, &got, nullptr)) {
        // A range that another program has locked, for one.
        const int error = static_cast<int>(GetLastError());
        throw FileError::fromSystemError(error);
    }
    if (got == 0) {
        found = SettingsFileFound::Empty;
        throw FileError::fromCode(ReadPastEndCode);
    }
    found = SettingsFileFound::Byte;
    file.closeChecked();
    return value;
}

void writeSettingsByte(std::uint8_t value, const std::string &path)
{
    // Created anew: an existing file is cut to nothing (it stays the same
    // file, with its hard links and its security), a missing one made. A
    // file that cannot be opened so is skipped silently.
    //
    // Unlike on Linux, a file that already holds the byte is written all the
    // same: the file is created anew at every exit, as the tester's users
    // have always found it. Kept from Linux is the flush: the byte is on the
    // disk before the file is closed. The folder's flush is not: Windows
    // flushes no folder on its own (only a whole volume, for an
    // administrator), so the new file's name is the file system's to keep.
    FileHandle file(openSettingsFile(path, CREATE_ALWAYS));
    if (!file.valid())
        return;
    DWORD written = 0;
    if (!WriteFile(file.get(), &value, 1, &written, nullptr)) {
        const int error = static_cast<int>(GetLastError());
        throw FileError::fromSystemError(error);
    }
    if (written != 1)
        throw FileError::fromCode(DiskFullCode);
    if (!FlushFileBuffers(file.get())) {
        const int error = static_cast<int>(GetLastError());
        throw FileError::fromSystemError(error);
    }
    file.closeChecked();
}

} // namespace skarvel
