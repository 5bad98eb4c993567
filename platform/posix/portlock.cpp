#include "portlock.h"

#include "uniquefd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel {

namespace {

// What is under the lock name, as far as a lock reader may judge it.
struct LockFile {
    enum class Found { Nothing, Foreign, File };
    Found found = Found::Nothing;
    UniqueFd fd;         // open while found == File
    struct stat st = {}; // of that open file
    int pid = NoLockPid;
};

// The PID in an open lock file, read from its start: only the bytes a PID
// takes, and a file with more than that names none.
int pidIn(int fd)
{
    char text[LockFileMaxBytes + 1];
    std::size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::pread(fd, text + got, sizeof text - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return NoLockPid;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return lockFilePid(text, got);
}

// Opens what is under the lock name without waiting (O_NONBLOCK: a FIFO opens
// at once instead of waiting for a writer) and without following a link, and
// reads it only when it is a regular file.
LockFile inspect(const std::string &path)
{
    LockFile lock;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st = {};
        // ENOENT, ENOTDIR: no lock. EACCES for a folder we may not search
        // means no lock we could see either; for a file we may not read it
        // means one we cannot judge.
        if (error == ENOENT || error == ENOTDIR
            || (error == EACCES && fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0))
            lock.found = LockFile::Found::Nothing;
        else
            lock.found = LockFile::Found::Foreign; // ELOOP (a link), EACCES, ...
        return lock;
    }
    lock.fd.reset(fd);
    if (fstat(fd, &lock.st) != 0 || !S_ISREG(lock.st.st_mode)) {
        lock.found = LockFile::Found::Foreign;
        return lock;
    }
    lock.found = LockFile::Found::File;
    lock.pid = pidIn(fd);
    return lock;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the lock name, provided that it still leads to the file that `lock`
// has open and that file still names `pid`. The check and the removal are
// made under an flock on that file, so that of several programs that opened
// the same file only one removes the name, and none removes a lock that
// another has linked meanwhile. The flock goes with the descriptor, after
// the removal.
enum class Removal { Removed, Changed, Contended, NotAllowed };
Removal removeIfUnchanged(const std::string &path, const LockFile &lock, int pid)
{
    if (flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Removal::Contended; // another program is judging this very file
    struct stat now = {};
    if (fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, lock.st)
        || pidIn(lock.fd.get()) != pid)
        return Removal::Changed;
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT ? Removal::Changed : Removal::NotAllowed;
    return Removal::Removed;
}

// A process that kill() can reach or is not allowed to reach is running;
// only "no such process" makes a lock stale.
bool isRunning(int pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

void pauseBriefly()
{
    const timespec pause{0, 1000L * 1000};
    nanosleep(&pause, nullptr);
}

// How often acquire() judges the lock name afresh when others change it under
// it; a name that keeps changing for that long is held by somebody.
constexpr int MaxRounds = 50;

} // namespace

int lockFilePid(const char *data, std::size_t size) noexcept
{
    if (size > LockFileMaxBytes)
        return NoLockPid;
    std::size_t i = 0;
    while (i < size && data[i] == ' ')
        ++i;
    const std::size_t firstDigit = i;
    long long pid = 0;
    while (i < size && data[i] >= '0' && data[i] <= '9') {
        pid = pid * 10 + (data[i] - '0');
        if (pid > INT_MAX)
            return NoLockPid;
        ++i;
    }
    if (i == firstDigit || pid <= 0)
        return NoLockPid;
    while (i < size && (data[i] == ' ' || data[i] == '\n'))
        ++i;
    return i == size ? static_cast<int>(pid) : NoLockPid;
}

int readLockFile(const std::string &path)
{
    const LockFile lock = inspect(path);
    switch (lock.found) {
    case LockFile::Found::Nothing: return NoLockFile;
    case LockFile::Found::Foreign: return ForeignLockFile;
    case LockFile::Found::File: return lock.pid;
    }
    return ForeignLockFile;
}

PortLock::PortLock(std::string folder) : folder_(std::move(folder)) {}

PortLock::~PortLock()
{
    release();
}

std::string PortLock::lockPathFor(const std::string &devicePath) const
{
    char *real = realpath(devicePath.c_str(), nullptr);
    if (!real)
        return {};
    std::string name = real;
    std::free(real);
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else
        name.erase(0, name.rfind('/') + 1);
    for (char &c : name)
        if (c == '/')
            c = '_';
    return folder_ + "/LCK.." + name;
}

int PortLock::acquire(const std::string &devicePath)
{
    release();
    const std::string path = lockPathFor(devicePath);
    if (path.empty())
        return 0;

    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(getpid()));
    const std::string temporary = path + ".tmp." + std::to_string(getpid());

    // Each round judges the lock name afresh: a stale lock removed in one is
    // taken in the next, and a lock that somebody else linked meanwhile is
    // judged like any other.
    for (int round = 0; round < MaxRounds; ++round) {
        {
            const LockFile lock = inspect(path);
            if (lock.found == LockFile::Found::Foreign)
                return EBUSY;
            if (lock.found == LockFile::Found::File) {
                if (lock.pid != NoLockPid && isRunning(lock.pid))
                    return EBUSY;
                switch (removeIfUnchanged(path, lock, lock.pid)) {
                case Removal::Removed: break;
                case Removal::Contended: pauseBriefly(); continue;
                case Removal::Changed: continue;
                case Removal::NotAllowed:
                    // A stale lock that the folder does not let us remove (the
                    // sticky lock folder, another user's file) cannot be taken
                    // over either; the port's other guards still hold.
                    return 0;
                }
            }
        }

        ::unlink(temporary.c_str());
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd)
            return 0; // the folder takes no file: go on without one
        const std::size_t length = std::strlen(pidText);
        struct stat st = {};
        const bool written =
            ::write(fd.get(), pidText, length) == static_cast<ssize_t>(length) && fstat(fd.get(), &st) == 0;
        ::fchmod(fd.get(), 0644); // whatever the umask: others must read the PID
        fd.reset();
        if (!written) {
            ::unlink(temporary.c_str());
            return 0;
        }
        const int linked = ::link(temporary.c_str(), path.c_str());
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (linked == 0) {
            held_ = path;
            heldDevice_ = st.st_dev;
            heldInode_ = st.st_ino;
            return 0;
        }
        if (linkError != EEXIST)
            return 0; // a folder without hard links: go on without a lock file
    }
    return EBUSY;
}

void PortLock::release() noexcept
{
    if (held_.empty())
        return;
    const LockFile lock = inspect(held_);
    if (lock.found == LockFile::Found::File && lock.st.st_dev == heldDevice_ && lock.st.st_ino == heldInode_
        && lock.pid == static_cast<int>(getpid()))
        removeIfUnchanged(held_, lock, lock.pid);
    held_.clear();
}

bool isRunningProcess(int pid)
{
    return pid > 0 && isRunning(pid);
}

std::string processName(int pid)
{
    if (pid <= 0)
        return {};
    std::FILE *comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
    if (!comm)
        return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (!read)
        return {};
    std::string text = name;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace skarvel
