#include "settingsfile.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel {

std::string ioErrorText(int code)
{
    switch (code) {
    case 2:
        return "Datei nicht gefunden";
    case 3:
        return "Ungültiger Dateiname";
    case 4:
        return "Zu viele geöffnete Dateien";
    case 5:
        return "Dateizugriff verweigert";
    case ReadPastEndCode:
        return "Versuch hinter dem Dateiende zu lesen";
    case DiskFullCode:
        return "Zu wenig Speicherplatz";
    case InvalidNumericCode:
        return "Ungültige numerische Eingabe";
    default:
        return "E/A-Fehler " + std::to_string(code);
    }
}

FileError FileError::runtime(int code)
{
    return FileError(code, ioErrorText(code));
}

FileError FileError::fromErrno(int error)
{
    int code = 0;
    switch (error) {
    case ENOENT:
        code = 2;
        break;
    case ENAMETOOLONG:
    case EINVAL:
        code = 3;
        break;
    case EMFILE:
    case ENFILE:
        code = 4;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        code = 5;
        break;
    case ENOSPC:
    case EDQUOT:
        code = DiskFullCode;
        break;
    default:
        // Not one of the run time's named failures: its number is shown as it
        // is, never the text of a table code that happens to share it.
        return FileError(error, "E/A-Fehler " + std::to_string(error));
    }
    return runtime(code);
}

namespace {

// Opens an existing file for reading and writing, as the settings file has
// always been opened, or returns -1. O_NONBLOCK keeps a FIFO or a terminal
// that someone named Skarvel.cfg from hanging the start; it changes nothing
// for a regular file. Other programs may read and write the file meanwhile,
// but one that holds an exclusive lock on it has it locked for us too.
int openExisting(const std::string &path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // A pipe or a socket holds no byte to keep: not a file at all.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes the one byte; a write that completes short is the run time's
// "disk full".
void writeByte(int fd, std::uint8_t value)
{
    ssize_t n;
    do
        n = ::write(fd, &value, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw FileError::fromErrno(errno);
    if (n != 1)
        throw FileError::runtime(DiskFullCode);
}

void closeChecked(int fd)
{
    // Linux releases the descriptor even when close() reports an error, so
    // it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        throw FileError::fromErrno(errno);
}

mode_t creationMode()
{
    // A file created anew gets the usual 0666 less the umask; mkstemp alone
    // would make it private to us.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::uint8_t readSettingsByte(const std::string &path)
{
    int fd = openExisting(path);
    if (fd < 0)
        return 0;
    std::uint8_t value = 0;
    ssize_t n;
    do
        n = ::read(fd, &value, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
        int error = errno;
        ::close(fd);
        throw n == 0 ? FileError::runtime(ReadPastEndCode) : FileError::fromErrno(error);
    }
    closeChecked(fd);
    return value;
}

void writeSettingsByte(std::uint8_t value, const std::string &path)
{
    namespace fs = std::filesystem;

    // A symbolic link stays a link: the file it points to is replaced.
    std::string target = path;
    struct stat linkStat;
    if (::lstat(path.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
        if (ec)
            return; // a link loop: nothing can be created there
        target = resolved.string();
    }

    struct stat old;
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return; // cannot even be looked at: cannot be created either
    if (exists) {
        int fd = openExisting(target);
        if (fd < 0)
            return; // read-only, locked or a folder: it stays as it was
        if (!S_ISREG(old.st_mode)) {
            // A device has nothing to rename over; it gets the byte as a
            // file created anew would.
            try {
                writeByte(fd, value);
            } catch (...) {
                ::close(fd);
                throw;
            }
            closeChecked(fd);
            return;
        }
        ::close(fd);
    }

    fs::path targetPath(target);
    fs::path folder = targetPath.parent_path();
    std::string temp = (folder.empty() ? fs::path(".") : folder) / ("." + targetPath.filename().string() + ".XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return; // the folder takes no new file: nothing can be created
    auto discard = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
    };

    if (exists) {
        ::fchmod(fd, old.st_mode & 07777);
        // Running as root on someone else's file: keep it theirs. Not being
        // allowed to is normal for everybody else and changes nothing.
        [[maybe_unused]] int owned = ::fchown(fd, old.st_uid, old.st_gid);
    } else {
        ::fchmod(fd, creationMode());
    }

    try {
        writeByte(fd, value);
    } catch (...) {
        discard();
        throw;
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        discard();
        throw FileError::fromErrno(error);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        int error = errno;
        ::unlink(temp.c_str());
        throw FileError::fromErrno(error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        throw FileError::fromErrno(error);
    }
    // Make the rename itself survive a power cut; a folder that cannot be
    // synced leaves the new file in place all the same.
    int dirFd = ::open((folder.empty() ? std::string(".") : folder.string()).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace skarvel
