#include "comports.h"

#include "serialdevices.h"
#include "symlinks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace skarvel {

namespace {

std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace

// Linux pseudo-terminal majors: 2/3 for the old BSD pairs, 128–135 for the
// masters and 136–143 for the slaves (/dev/pts/N) of Unix 98 ptys, and
// /dev/ptmx itself (5, 2).
bool isPseudoTerminalSlave(dev_t device)
{
    const unsigned maj = major(device);
    return maj >= 136 && maj <= 143;
}

bool isPseudoTerminal(dev_t device)
{
    const unsigned maj = major(device);
    return maj == 2 || maj == 3 || (maj >= 128 && maj <= 135) || isPseudoTerminalSlave(device)
           || (maj == 5 && minor(device) == 2);
}

std::string portLinkFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG Base
    // Directory rules say: it would make the port map depend on the folder
    // the program was started in.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = (config && config[0] == '/') ? std::string(config) : homeFolder() + "/.config";
    return base + "/skarvel/ports";
}

std::string portLinkPath(int number)
{
    return portLinkFolder() + "/com" + std::to_string(number);
}

std::string resolvePortName(const std::string &name, int &error)
{
    error = 0;
    const int number = comNumber(name);
    if (number == 0)
        return name;

    // No link at all is the one case with a fallback. A link that cannot be
    // looked at is not "no link": COM2 must never quietly become /dev/ttyS1,
    // which may be the console or another machine's line.
    const auto noLinkOr = [&](int failure) -> std::string {
        if (failure == ENOENT)
            return "/dev/ttyS" + std::to_string(number - 1);
        error = failure;
        return {};
    };
    std::string link = portLinkPath(number);
    struct stat st = {};
    if (lstat(link.c_str(), &st) != 0) {
        const int failure = errno;
        return noLinkOr(failure);
    }
    if (!S_ISLNK(st.st_mode))
        return link;

    // A link that points nowhere still names the port: opening it fails with
    // "file not found", rather than silently reaching some /dev/ttyS.
    auto read = readLinkText(link);
    if (!read) {
        const int failure = errno;
        return noLinkOr(failure);
    }
    std::string target = std::move(*read);
    if (!target.empty() && target.front() != '/')
        target = portLinkFolder() + '/' + target;
    return target;
}

std::string resolvePortName(const std::string &name)
{
    int ignored = 0;
    return resolvePortName(name, ignored);
}

std::vector<std::string> availableComPorts()
{
    std::vector<std::string> ports;
    for (int n = FirstComPort; n <= LastComPort; ++n) {
        const std::string name = comName(n);
        // From stat and sysfs alone: listing opens no device, so it raises
        // no modem line that a programmer may take for a reset.
        const DeviceKind kind = deviceKind(resolvePortName(name));
        if (kind == DeviceKind::SerialPort || kind == DeviceKind::PseudoTerminal)
            ports.push_back(name);
    }
    return ports;
}

bool isKernelConsole(dev_t device, const std::string &ttyClass)
{
    if (major(device) == 5 && minor(device) == 1)
        return true; // /dev/console
    std::FILE *active = std::fopen((ttyClass + "/console/active").c_str(), "re");
    if (!active)
        return false;
    bool console = false;
    char name[64];
    while (!console && std::fscanf(active, "%63s", name) == 1) {
        if (std::strchr(name, '/') || std::strcmp(name, "..") == 0)
            continue;
        std::FILE *dev = std::fopen((ttyClass + '/' + name + "/dev").c_str(), "re");
        if (!dev)
            continue;
        unsigned maj = 0;
        unsigned min = 0;
        console = std::fscanf(dev, "%u:%u", &maj, &min) == 2 && makedev(maj, min) == device;
        std::fclose(dev);
    }
    std::fclose(active);
    return console;
}

bool isKernelConsole(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && isKernelConsole(st.st_rdev);
}

} // namespace skarvel
