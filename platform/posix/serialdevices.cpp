/*
 * Finds serial ports through sysfs and file status calls, tells what a path leads to, and writes
 * or removes the symbolic links that bind COM numbers. serialDevices and deviceKind both rely on
 * ttyKind, so listing and binding agree on which ttys have hardware. bindComPort first classifies
 * the path, then picks the link's target, and touches the file system last. System call failures
 * come back as empty values or as an errno in the result.
 */
#include "serialdevices.h"

#include "comports.h"
#include "symlinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace skarvel {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; nothing when
// there is no such file.
std::optional<std::string> attribute(const std::string &path)
{
    // The "e" opens the descriptor close-on-exec, so a child process does not inherit it.
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (!file)
        return std::nullopt;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // A file that opens but yields no line gives an empty string, not nullopt. ttyKind depends on
    // the difference: an empty type is an empty slot, a missing one means that the driver has no
    // such attribute.
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What sysfs says of a tty device folder (<sys>/class/tty/<name>, or
// <sys>/dev/char/<major>:<minor>).
DeviceKind ttyKind(const std::string &folder)
{
    // The link's text is enough, its target need not be opened: one ending in "class/tty" passes,
    // one ending in "class/mem" does not.
    const auto subsystem = readLinkText(folder + "/subsystem");
    if (!subsystem || !subsystem->ends_with("/tty"))
        return DeviceKind::NotSerialPort; // /dev/null and friends
    // The serial core (8250 and most UART drivers) registers a fixed number
    // of /dev/ttyS* whether or not a UART sits behind them; an empty slot has
    // type 0 (PORT_UNKNOWN).
    if (const auto type = attribute(folder + "/type"))
        return (!type->empty() && *type != "0") ? DeviceKind::SerialPort : DeviceKind::EmptyUartSlot;
    // Other serial drivers (USB adapters, USB modems) only exist with their
    // hardware, which sysfs shows as the device behind the tty; virtual
    // consoles and /dev/tty have none.
    struct stat parent = {};
    // The mere presence of the "device" entry decides, so lstat() is enough and the link is not
    // followed.
    return lstat((folder + "/device").c_str(), &parent) == 0 ? DeviceKind::SerialPort
                                                             : DeviceKind::NotSerialPort;
}

// The USB device a tty hangs on: the nearest folder above the tty's device
// that has an idVendor, within sysfs.
std::optional<UsbIdentity> usbIdentity(const std::string &ttyFolder, const DeviceFolders &folders)
{
    std::error_code ec;
    // Both ends are made canonical because entries below class/tty are links into the device tree.
    // Without that, neither the climb through parent folders nor the comparison with sys would
    // work.
    const fs::path sys = fs::canonical(folders.sys, ec);
    if (ec)
        return std::nullopt;
    fs::path at = fs::canonical(ttyFolder + "/device", ec);
    if (ec)
        return std::nullopt;
    // A USB serial adapter's tty typically sits below an interface folder such as "1-2:1.0", which
    // has no idVendor; one step further up, "1-2" has it. The has_relative_path() test ends the
    // climb at "/", whose parent is itself.
    for (; at != sys && at.has_relative_path(); at = at.parent_path()) {
        // The comparison goes by path component, not by character, so a folder "/sysother" does
        // not count as lying below "/sys".
        const auto [end, ignored] = std::mismatch(sys.begin(), sys.end(), at.begin(), at.end());
        if (end != sys.end())
            return std::nullopt; // left sysfs
        const std::string folder = at.string();
        if (const auto vendor = attribute(folder + "/idVendor")) {
            UsbIdentity usb;
            usb.vendorId = *vendor;
            usb.productId = attribute(folder + "/idProduct").value_or("");
            usb.manufacturer = attribute(folder + "/manufacturer").value_or("");
            usb.product = attribute(folder + "/product").value_or("");
            usb.serial = attribute(folder + "/serial").value_or("");
            return usb;
        }
    }
    return std::nullopt;
}

// ttyS2 before ttyS10: the letters first, then the number at the end.
bool kernelNameOrder(const std::string &a, const std::string &b)
{
    const auto split = [](const std::string &name) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        const std::string tail = name.substr(digits);
        // "ttyS10" becomes ("ttyS", 10). The "0" in front lets a name without digits count as 0,
        // where stoul() would throw on an empty text. A tail of more than nine digits takes the
        // largest value instead, so stoul() cannot overflow and throw.
        return std::make_pair(name.substr(0, digits), tail.size() > 9 ? ~0UL : std::stoul("0" + tail));
    };
    return split(a) < split(b);
}

// The names in a folder, sorted by character. A folder that is missing or cannot be read gives an
// empty list, and an error on the way keeps the names read so far. increment(ec) is used because
// ++ would throw.
std::vector<std::string> sortedEntries(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The name is copied into the returned string at once: getgrgid() and getpwuid() hand out storage
// that a later call may overwrite.
std::string nameOf(unsigned id, bool group)
{
    if (group) {
        if (const ::group *gr = getgrgid(id); gr && gr->gr_name)
            return gr->gr_name;
    } else if (const passwd *pw = getpwuid(id); pw && pw->pw_name) {
        return pw->pw_name;
    }
    return std::to_string(id);
}

bool processHasGroup(gid_t gid)
{
    // The effective group is asked for separately, since POSIX leaves open whether getgroups()
    // includes it.
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    // The second call may return fewer groups than the first announced, so the search covers just
    // the entries it filled.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Looks in the user database, not at the running process. A user added to a group after logging in
// is found here while processHasGroup() still says no.
bool userListedInGroup(const std::string &user, gid_t gid)
{
    // A user's primary group stands in the passwd entry and is often not repeated in the group's
    // member list, so it is checked first.
    if (const passwd *pw = getpwnam(user.c_str()); pw && pw->pw_gid == gid)
        return true;
    const ::group *gr = getgrgid(gid);
    if (!gr || !gr->gr_mem)
        return false;
    for (const char *const *member = gr->gr_mem; *member; ++member)
        if (user == *member)
            return true;
    return false;
}

} // namespace

std::vector<SerialDevice> serialDevices(const DeviceFolders &folders)
{
    const std::string ttyClass = folders.sys + "/class/tty";
    std::vector<std::string> names = sortedEntries(ttyClass);
    std::sort(names.begin(), names.end(), kernelNameOrder);
    std::vector<SerialDevice> devices;
    for (const std::string &name : names) {
        // The sysfs folder keeps the name as sysfs spells it; the '!' is replaced in the node's
        // path alone.
        std::string folder = ttyClass;
        folder.append(1, '/').append(name);
        if (ttyKind(folder) != DeviceKind::SerialPort)
            continue;
        SerialDevice device;
        device.name = name;
        // sysfs writes a '/' in a device's name as '!'.
        std::string node = name;
        std::replace(node.begin(), node.end(), '!', '/');
        device.node = folders.dev + '/' + node;
        device.stableName = stableDeviceName(device.node, folders);
        device.usb = usbIdentity(folder, folders);
        unsigned maj = 0;
        unsigned min = 0;
        // console keeps its default, false, when the attribute is missing or does not read as
        // major:minor.
        if (const auto dev = attribute(folder + "/dev");
            dev && std::sscanf(dev->c_str(), "%u:%u", &maj, &min) == 2)
            device.console = isKernelConsole(makedev(maj, min), ttyClass);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string stableDeviceName(const std::string &device, const DeviceFolders &folders)
{
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(device, ec);
    if (ec)
        return {};
    // The order of the kinds is the preference: a by-path name is considered once no by-id name
    // has matched.
    for (const char *kind : {"by-id", "by-path"}) {
        const std::string folder = folders.dev + "/serial/" + kind;
        for (const std::string &name : sortedEntries(folder)) {
            std::string link = folder;
            link.append(1, '/').append(name);
            // Both sides are fully resolved, so a link text of "../../ttyUSB0" matches the node
            // "/dev/ttyUSB0". The call sets ec before it is tested, and a link that cannot be
            // resolved is passed over.
            if (fs::weakly_canonical(link, ec) == target && !ec)
                return link;
        }
    }
    return {};
}

DeviceKind deviceKind(const std::string &path, const DeviceFolders &folders)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? DeviceKind::Missing : DeviceKind::Unreachable;
    if (!S_ISCHR(st.st_mode))
        return DeviceKind::NotSerialPort;
    // This comes before the sysfs lookup, because a console on a real UART would otherwise be
    // reported as an ordinary serial port.
    if (isKernelConsole(st.st_rdev, folders.sys + "/class/tty"))
        return DeviceKind::Console;
    // A pseudo-terminal's slave end plays a port (the simulated programmer's
    // is one); a master end, or /dev/ptmx that makes a new one, has nothing
    // on its other side.
    if (isPseudoTerminal(st.st_rdev)) {
        const bool slave = isPseudoTerminalSlave(st.st_rdev) || major(st.st_rdev) == 3;
        return slave ? DeviceKind::PseudoTerminal : DeviceKind::NotSerialPort;
    }
    // The lookup goes by device number, not by name, so it works through any link or renamed node:
    // a device 4:64 is looked up as <sys>/dev/char/4:64.
    return ttyKind(folders.sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ':'
                   + std::to_string(minor(st.st_rdev)));
}

std::optional<DeviceAccess> deviceAccess(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    DeviceAccess access;
    // AT_EACCESS checks with the effective user and group, as open() does; without it the real
    // ones would count. This covers permissions alone: a port that another program holds can still
    // give true.
    access.mayOpen = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    access.owner = nameOf(st.st_uid, false);
    access.group = nameOf(st.st_gid, true);
    access.mode = st.st_mode & 07777;
    // Both bits are needed: mode 0660 leaves 060 and passes, 0640 leaves 040 and does not.
    access.groupMayOpen = (access.mode & 060) == 060;
    access.inGroup = processHasGroup(st.st_gid);
    access.user = nameOf(geteuid(), false);
    access.listedInGroup = userListedInGroup(access.user, st.st_gid);
    return access;
}

BindResult bindComPort(int number, const std::string &device, bool force, const DeviceFolders &folders)
{
    // The outcome starts as Failed, so the returns below that set just an error number report a
    // failure.
    BindResult result;
    result.link = portLinkPath(number);

    std::error_code ec;
    std::string path = device;
    struct stat st = {};
    if (path.find('/') == std::string::npos && lstat(path.c_str(), &st) != 0)
        path = folders.dev + '/' + path;
    // The path must be absolute, since a relative link target would be read from the link's own
    // folder. lexically_normal() tidies "." and ".." without following links, so a by-id name is
    // still recognisable below.
    path = fs::absolute(path, ec).lexically_normal().string();

    result.kind = deviceKind(path, folders);
    switch (result.kind) {
    case DeviceKind::SerialPort:
    case DeviceKind::PseudoTerminal: break;
    case DeviceKind::Missing: result.outcome = BindResult::Outcome::Missing; return result;
    case DeviceKind::Console: result.outcome = BindResult::Outcome::Console; return result;
    // An empty UART slot and an unreachable path end here too; result.kind tells them apart.
    default: result.outcome = BindResult::Outcome::NotSerialPort; return result;
    }

    // A by-id name given is the user's choice among the adapter's names;
    // anything else goes by the device's stable names, else its node.
    const std::string byId = folders.dev + "/serial/by-id/";
    if (path.starts_with(byId) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        result.target = path;
    } else {
        result.target = stableDeviceName(path, folders);
        if (result.target.empty()) {
            // A link from elsewhere is followed to its end, so the COM link does not depend on it.
            // If that fails, the path is used as it stands.
            result.target = fs::weakly_canonical(path, ec).string();
            if (ec)
                result.target = path;
            result.nodeItself = true;
        }
    }

    // lstat() also sees a link whose device is unplugged, which stat() would report as missing.
    // When it fails, the errno tested in the else branch below is still its own, so no other call
    // may come between.
    const bool there = lstat(result.link.c_str(), &st) == 0;
    if (there) {
        if (!S_ISLNK(st.st_mode)) {
            result.outcome = BindResult::Outcome::NotALink;
            return result;
        }
        const std::string old = readLinkText(result.link).value_or("");
        // The texts are compared, not the devices they lead to: a link to the same adapter's
        // by-path name counts as different and needs force.
        if (old == result.target) {
            result.outcome = BindResult::Outcome::AlreadyBound;
            return result;
        }
        if (!force) {
            result.outcome = BindResult::Outcome::LinkExists;
            // The target worked out above gives way to the one in force, so the caller can say
            // what holds the number.
            result.target = old;
            return result;
        }
    } else if (errno != ENOENT) {
        result.error = errno;
        return result;
    }

    fs::create_directories(portLinkFolder(), ec);
    if (ec) {
        result.error = ec.value();
        return result;
    }
    // Where no link was, symlink() itself refuses one that another program
    // (skarvel-sim binding the same number) made since the look above.
    if (!there && symlink(result.target.c_str(), result.link.c_str()) != 0) {
        if (errno != EEXIST) {
            result.error = errno;
            return result;
        }
        result.outcome = BindResult::Outcome::LinkExists;
        // The link may have gone again by now, in which case the target is empty.
        result.target = readLinkText(result.link).value_or("");
        return result;
    }
    if (there) {
        // Any result other than 0 is taken as an errno value.
        if (const int error = replaceSymlink(result.target, result.link)) {
            result.error = error;
            return result;
        }
    }
    result.outcome = BindResult::Outcome::Bound;
    return result;
}

UnbindResult unbindComPort(int number)
{
    UnbindResult result;
    result.link = portLinkPath(number);
    struct stat st = {};
    // The link itself is examined, not its target, so a binding can be removed while its device is
    // unplugged.
    if (lstat(result.link.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            result.outcome = UnbindResult::Outcome::NotBound;
            return result;
        }
        result.error = errno;
        return result;
    }
    if (!S_ISLNK(st.st_mode)) {
        result.outcome = UnbindResult::Outcome::NotALink;
        return result;
    }
    // The target is read before the unlink, after which it could no longer be found out. If the
    // unlink fails, the result still names it.
    result.target = readLinkText(result.link).value_or("");
    if (unlink(result.link.c_str()) != 0) {
        result.error = errno;
        return result;
    }
    result.outcome = UnbindResult::Outcome::Removed;
    return result;
}

} // namespace skarvel
