#include "portlock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel {

namespace {

constexpr int NoPid = -1;

// The PID in a lock file: ASCII digits, by convention padded with blanks to
// ten and ended by a newline. NoPid for a file that holds none; `readable`
// tells whether there was a file to read at all.
int lockOwner(const std::string &path, bool &readable)
{
    readable = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return NoPid;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n < 0)
        return NoPid;
    readable = true;
    errno = 0;
    char *end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || pid <= 0 || pid > INT_MAX)
        return NoPid;
    while (*end == ' ' || *end == '\n')
        ++end;
    return *end == '\0' ? static_cast<int>(pid) : NoPid;
}

// A process that kill() can reach or is not allowed to reach is running;
// only "no such process" makes a lock stale.
bool isRunning(int pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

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

    // Two rounds: a stale lock removed in the first is taken in the second;
    // a lock that is back by then belongs to somebody who was quicker.
    for (int round = 0; round < 2; ++round) {
        bool readable = false;
        const int owner = lockOwner(path, readable);
        if (readable) {
            if (owner != NoPid && isRunning(owner))
                return EBUSY;
            // Stale. If the folder does not let us remove it, we cannot take
            // it over either; the other guards still hold.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return 0;
        } else if (access(path.c_str(), F_OK) == 0) {
            return EBUSY; // there, but we may not read it
        }

        ::unlink(temporary.c_str());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return 0; // the folder takes no file: go on without one
        const std::size_t length = std::strlen(pidText);
        const bool written = ::write(fd, pidText, length) == static_cast<ssize_t>(length);
        ::fchmod(fd, 0644); // whatever the umask: others must read the PID
        ::close(fd);
        if (!written) {
            ::unlink(temporary.c_str());
            return 0;
        }
        const int linked = ::link(temporary.c_str(), path.c_str());
        const int linkError = errno;
        ::unlink(temporary.c_str());
        if (linked == 0) {
            held_ = path;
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
    bool readable = false;
    if (lockOwner(held_, readable) == static_cast<int>(getpid()))
        ::unlink(held_.c_str());
    held_.clear();
}

} // namespace skarvel
