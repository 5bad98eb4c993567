#pragma once
// The UUCP lock file of a serial device: LCK..<name> in /run/lock, holding the
// PID of the program that has the device as ten ASCII digits and a newline.
// Terminal programs, modem tools and this tester all look there before they
// open a port, so a program that is refused is refused before it opens the
// device: opening a UART raises DTR and RTS, even on a line that another
// program holds off, and even when that open is refused a moment later.
//
// Principles of operation:
// - The name is the device's real path (links such as /dev/serial/by-id/...
//   followed) below /dev, each '/' turned into '_': LCK..ttyS1,
//   LCK..ttyUSB0, LCK..pts_3.
// - The file is made complete under a temporary name and then hard-linked to
//   the lock name, so nobody ever reads a half-written lock.
// - The lock file is input from a folder that every user may write to, so
//   it is opened without waiting (a FIFO would hang a plain open) and without
//   following links, and only a regular file is read, and only the few bytes
//   a PID takes. Anything else under the lock name (a FIFO, a socket, a
//   folder, a device, a link, a file we may not read) is a lock held by
//   somebody we cannot judge: the port is refused (EBUSY).
// - A lock whose PID is no running process (a program that crashed or was
//   killed), or whose content is no PID at all, is stale and removed. Two
//   programs may find the same stale lock at once: each takes an flock on the
//   file it opened and removes the lock name only while the name still leads
//   to that very file (same device and inode) and the file still names the
//   PID it judged. The one that comes second finds the name gone or leading
//   to a fresh lock and judges again. So a lock is never removed on the
//   strength of what was read from another file than the one removed.
// - A lock folder that cannot be written (missing, read-only, no permission)
//   does not make the port unusable: no lock file is taken, a lock that
//   another program holds there is still honoured, and the port keeps its
//   other guards (flock and the tty's exclusive flag).
// - release() removes the file only while the name still leads to the file
//   we linked and that file still holds our PID.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace skarvel {

class PortLock {
public:
    explicit PortLock(std::string folder = "/run/lock");
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the lock of the device. Returns 0, also when the lock folder
    // takes no file, or EBUSY when a running process holds the lock. A
    // device that does not exist takes no lock (0): opening it reports that.
    int acquire(const std::string &devicePath);
    // Lets go of the lock taken by acquire(); harmless when none is held.
    void release() noexcept;

    // The lock file's path for a device ("" for a device that does not exist).
    std::string lockPathFor(const std::string &devicePath) const;
    // The lock file this object holds now ("" when none).
    const std::string &heldPath() const { return held_; }

private:
    std::string folder_;
    std::string held_;
    dev_t heldDevice_ = 0;
    ino_t heldInode_ = 0;
};

// What a lock reader reads of a lock file: at most this many bytes. The
// conventional "%10d\n" takes 11; a file longer than this names no PID.
inline constexpr std::size_t LockFileMaxBytes = 32;

// The PID that lock file content names, or NoLockPid when it names none. Only the
// conventional form counts: blanks, the decimal digits of a PID from 1 to
// INT_MAX, then blanks and newlines; no sign, no other white space, no NUL,
// and nothing longer than LockFileMaxBytes.
int lockFilePid(const char *data, std::size_t size) noexcept;

inline constexpr int NoLockPid = -1;       // a file that names no PID
inline constexpr int NoLockFile = -2;      // nothing under the name
inline constexpr int ForeignLockFile = -3; // something no lock reader may judge

// The PID named by the lock file at path, opened and read as acquire() does:
// NoLockPid, NoLockFile, ForeignLockFile (no regular file, or not readable).
int readLockFile(const std::string &path);

// Whether a process with this PID runs (one that we may not signal counts),
// as acquire() judges the PID in a lock file.
bool isRunningProcess(int pid);
// The name the kernel gives a process (its command, cut to 15 characters), or
// "" when it cannot be read (no such process, /proc hidden or missing).
std::string processName(int pid);

// Releases a freshly taken lock unless the open it guards got through.
class PortLockRollback {
public:
    explicit PortLockRollback(PortLock &lock) : lock_(&lock) {}
    ~PortLockRollback()
    {
        if (lock_)
            lock_->release();
    }
    PortLockRollback(const PortLockRollback &) = delete;
    PortLockRollback &operator=(const PortLockRollback &) = delete;
    void commit() { lock_ = nullptr; }

private:
    PortLock *lock_;
};

} // namespace skarvel
