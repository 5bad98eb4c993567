#include "portbinding.h"

#include "comports.h"
#include "symlinks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel::sim {

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

} // namespace

bool isDeadDevice(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISCHR(st.st_mode) || !isPseudoTerminalSlave(st.st_rdev))
        return false;
    // A slave whose master was closed stays in /dev/pts while anybody still
    // holds it open (a tester that has not noticed yet), but refuses every
    // new open with EIO. Opening a pty slave has no side effect on a line.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == EIO;
}

void bindComLink(int number, const std::string &device, bool force)
{
    const std::string folder = portLinkFolder();
    const std::string link = portLinkPath(number);
    const std::string name = comName(number);

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw BindError("cannot create " + folder + ": " + ec.message());

    struct stat st = {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw BindError(link + " exists and is not a symbolic link; not touching it");
        const std::string target = readLinkText(link).value_or("");
        if (!force && !isDeadDevice(link))
            throw BindError(name + " is bound to " + target + ", which is there; --force replaces the link");
    } else if (const int error = errno; error != ENOENT) {
        throw BindError("cannot look at " + link + ": " + errorText(error));
    }

    if (const int error = replaceSymlink(device, link))
        throw BindError("cannot create " + link + ": " + errorText(error));
}

bool unbindComLink(int number, const std::string &device) noexcept
{
    try {
        const std::string link = portLinkPath(number);
        if (readLinkText(link) != device)
            return false;
        return unlink(link.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace skarvel::sim
