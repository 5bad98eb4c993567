#include "settingsfile.h"

#include "uniquefd.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel {

// A Linux errno is reported by meaning: ENOENT as 2, ENAMETOOLONG/EINVAL as
// 3, EMFILE/ENFILE as 4, EACCES/EPERM/EROFS as 5, ENOSPC/EDQUOT as 101; any
// other errno as "E/A-Fehler <errno>" (so EIO, errno 5, reads "E/A-Fehler 5",
// not the text of code 5).
FileError FileError::fromSystemError(int error)
{
    int code = 0;
    switch (error) {
    case ENOENT: code = 2; break;
    case ENAMETOOLONG:
    case EINVAL: code = 3; break;
    case EMFILE:
    case ENFILE: code = 4; break;
    case EACCES:
    case EPERM:
    case EROFS: code = 5; break;
    case ENOSPC:
    case EDQUOT: code = DiskFullCode; break;
    default:
        // Not one of the named failures: its number is shown as it
        // is, never the text of a table code that happens to share it.
        return FileError(error, "E/A-Fehler " + std::to_string(error));
    }
    return fromCode(code);
}

namespace {

// open() again after a signal. Returns the descriptor or -1 with errno set.
int openRetrying(const std::string &path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether an open file may be used as the settings file. A pipe or a socket
// holds no byte to keep: not a file at all. A regular file with no write
// permission bit for anyone is read-only, for root too, who could open it
// anyway. A file that another program holds an exclusive lock on is locked
// for us as well; other programs may read and write it meanwhile.
bool usable(int fd, const struct stat &st)
{
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return !(::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK);
}

// Writes the one byte at offset (or, for a device, where it stands); a write
// that completes short is reported as "disk full" (101).
void writeByte(int fd, std::uint8_t value, bool atStart)
{
    ssize_t n = 0;
    do
        n = atStart ? ::pwrite(fd, &value, 1, 0) : ::write(fd, &value, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        throw FileError::fromSystemError(error);
    }
    if (n != 1)
        throw FileError::fromCode(DiskFullCode);
}

void closeChecked(UniqueFd fd)
{
    // Linux releases the descriptor even when close() reports an error, so
    // it is never retried.
    if (::close(fd.release()) != 0 && errno != EINTR) {
        const int error = errno;
        throw FileError::fromSystemError(error);
    }
}

// A file just created is only found again after a power failure once the
// folder's new entry is on the disk too. The folder is that of the file
// itself (a symbolic link named the file that was created elsewhere). A
// file system that cannot flush a folder (EINVAL) has nothing more to do.
void syncFolderOf(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return; // gone already: nothing of it to keep
    std::string folder(real);
    std::free(real);
    folder.erase(folder.rfind('/') + 1);
    const UniqueFd dir(openRetrying(folder, O_RDONLY | O_DIRECTORY));
    if (!dir || ::fsync(dir.get()) == 0)
        return;
    const int error = errno;
    if (error != EINVAL)
        throw FileError::fromSystemError(error);
}

} // namespace

std::uint8_t readSettingsByte(SettingsFileFound &found, const std::string &path)
{
    found = SettingsFileFound::Untouchable;
    // O_NONBLOCK keeps a FIFO or a terminal that someone named Skarvel.cfg
    // from hanging the start; it changes nothing for a regular file.
    UniqueFd fd(openRetrying(path, O_RDWR | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT)
            found = SettingsFileFound::Nothing;
        return 0;
    }
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0 || !usable(fd.get(), st))
        return 0;

    std::uint8_t value = 0;
    ssize_t n = 0;
    do
        n = ::read(fd.get(), &value, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        throw FileError::fromSystemError(error);
    }
    if (n == 0) {
        found = SettingsFileFound::Empty;
        throw FileError::fromCode(ReadPastEndCode);
    }
    found = SettingsFileFound::Byte;
    closeChecked(std::move(fd));
    return value;
}

void writeSettingsByte(std::uint8_t value, const std::string &path)
{
    // The file as it is first, so that an existing one is never opened with
    // O_CREAT (which a sticky folder may refuse for someone else's file);
    // created only when missing. A symbolic link is followed either way, a
    // dangling one to the file it names.
    bool created = false;
    UniqueFd fd(openRetrying(path, O_RDWR | O_NONBLOCK));
    if (!fd && errno == ENOENT) {
        fd.reset(openRetrying(path, O_RDWR | O_NONBLOCK | O_CREAT, 0666));
        created = bool(fd);
    }
    if (!fd)
        return; // cannot be opened or created: it stays as it was
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0)
        return;
    // A file just made with a umask that takes every write bit is ours to
    // fill all the same.
    if (!created && !usable(fd.get(), st))
        return;

    if (!S_ISREG(st.st_mode)) {
        // A device has no offset and no length: it gets the byte as written.
        writeByte(fd.get(), value, false);
        closeChecked(std::move(fd));
        return;
    }
    if (st.st_size == 1) {
        std::uint8_t old = 0;
        if (::pread(fd.get(), &old, 1, 0) == 1 && old == value)
            return; // nothing to write
    }
    // The byte first, then the cut: a failed write leaves the old first byte,
    // and the file never gets shorter than one byte once it had one.
    writeByte(fd.get(), value, true);
    if (::ftruncate(fd.get(), 1) != 0) {
        const int error = errno;
        throw FileError::fromSystemError(error);
    }
    if (::fsync(fd.get()) != 0) {
        const int error = errno;
        throw FileError::fromSystemError(error);
    }
    closeChecked(std::move(fd));
    if (created)
        syncFolderOf(path);
}

} // namespace skarvel
