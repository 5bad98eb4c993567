#pragma once
// COM names on Linux.
//
// The tester speaks of "COM1" … "COM16". COMn is the device that the symbolic
// link $XDG_CONFIG_HOME/skarvel/ports/comn points to (~/.config when
// XDG_CONFIG_HOME is unset, empty or a relative path), and /dev/ttyS<n-1> when
// there is no such link. A USB adapter is bound with
//     skarvel-link --bind 2 /dev/ttyUSB0
// which links its /dev/serial/by-id name, and the simulated programmer binds
// its pseudo-terminal the same way.

#include "comnames.h"

#include <string>
#include <sys/types.h>

namespace skarvel {

// The folder of the port links: $XDG_CONFIG_HOME/skarvel/ports, when that
// variable holds an absolute path; else ~/.config/skarvel/ports.
std::string portLinkFolder();
// The link that binds COMn: <portLinkFolder()>/com<n>.
std::string portLinkPath(int number);
// The device a port name stands for. "COMn" maps as above; any other name is
// taken as a device path as it stands. Only "no such link" (ENOENT) falls back
// to /dev/ttyS<n-1>: when the link folder or the link cannot be looked at for
// any other reason (EACCES, ELOOP, ENOTDIR, EIO, ...), the name stands for no
// device at all. The result is then empty and error holds that errno, so that
// the port fails to open instead of reaching some other device; else error is 0.
std::string resolvePortName(const std::string &name, int &error);
// The same, for a caller that only needs the device: empty when there is none.
std::string resolvePortName(const std::string &name);
// availableComPorts() (comnames.h) lists "COM1" … "COM16" whose device
// exists and is a serial port, in order. The kernel's console is left out,
// even where it is a serial port (ttyS0 on many servers and virtual
// machines): see isKernelConsole().

// Whether a device is the kernel's console: /dev/console itself, or one of
// the ttys that <ttyClass>/console/active names. The kernel writes its
// messages there, ending each line with CR (0x0d, "5 V an" to a programmer),
// and a login prompt may read from it, so the tester neither lists nor opens
// it. ttyClass is sysfs's tty class folder; tests pass one of their own.
bool isKernelConsole(dev_t device, const std::string &ttyClass = "/sys/class/tty");
// The same for the device at a path (links followed); false for no device.
bool isKernelConsole(const std::string &path);

// Linux pseudo-terminals by device number: the old BSD pairs, the masters and
// slaves of Unix 98 ptys, and /dev/ptmx.
bool isPseudoTerminal(dev_t device);
// A Unix 98 pseudo-terminal slave (/dev/pts/N).
bool isPseudoTerminalSlave(dev_t device);

} // namespace skarvel
