#include "comports.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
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

// Linux pseudo-terminal majors: 2/3 for the old BSD pairs, 128–135 for the
// masters and 136–143 for the slaves (/dev/pts/N) of Unix 98 ptys, and
// /dev/ptmx itself (5, 2).
bool isPseudoTerminal(dev_t device)
{
    const unsigned maj = major(device);
    return maj == 2 || maj == 3 || (maj >= 128 && maj <= 143)
        || (maj == 5 && minor(device) == 2);
}

// Major 4 holds the virtual consoles and the 8250 UARTs (/dev/ttyS*).
constexpr unsigned TtyMajor = 4;

bool isSerialPort(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    if (isPseudoTerminal(st.st_rdev))
        return true;

    // Opening a UART raises DTR and RTS for the moment it is open; there is
    // no way to ask the driver about the port without opening it.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Held by another program, or not ours to open: still a port the
        // operator may choose.
        return errno == EBUSY || errno == EACCES;
    }
    bool serial = false;
    if (isatty(fd)) {
        // The 8250 driver registers a fixed number of /dev/ttyS* whether or
        // not a UART sits behind them; the empty ones report PORT_UNKNOWN.
        // USB modems (cdc-acm) leave the type at PORT_UNKNOWN too, but live
        // on their own major. Virtual consoles do not answer TIOCGSERIAL.
        serial_struct info{};
        if (ioctl(fd, TIOCGSERIAL, &info) == 0)
            serial = info.type != PORT_UNKNOWN || major(st.st_rdev) != TtyMajor;
    }
    close(fd);
    return serial;
}

} // namespace

std::string portLinkFolder()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = (config && *config) ? std::string(config) : homeFolder() + "/.config";
    return base + "/skarvel/ports";
}

std::string portLinkPath(int number)
{
    return portLinkFolder() + "/com" + std::to_string(number);
}

int comNumber(const std::string &name)
{
    if (name.size() < 4 || name.size() > 12)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))) != "COM"[i])
            return 0;
    }
    // Decimal digits only, and no leading zero: "COM02" is not a port name.
    if (name[3] == '0')
        return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
        if (number > 99999)
            return 0;
    }
    return number;
}

std::string resolvePortName(const std::string &name)
{
    const int number = comNumber(name);
    if (number == 0)
        return name;

    const std::string link = portLinkPath(number);
    struct stat st{};
    if (lstat(link.c_str(), &st) != 0)
        return "/dev/ttyS" + std::to_string(number - 1);
    if (!S_ISLNK(st.st_mode))
        return link;

    // A link that points nowhere still names the port: opening it fails with
    // "file not found", rather than silently reaching some /dev/ttyS.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = readlink(link.c_str(), target.data(), target.size());
        if (n < 0)
            return link;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (!target.empty() && target.front() != '/')
        target = portLinkFolder() + '/' + target;
    return target;
}

std::vector<std::string> availableComPorts()
{
    std::vector<std::string> ports;
    for (int n = FirstComPort; n <= LastComPort; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (isSerialPort(resolvePortName(name)))
            ports.push_back(name);
    }
    return ports;
}

} // namespace skarvel
