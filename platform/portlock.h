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
// - A lock whose PID is no running process (a program that crashed or was
//   killed), or whose content is no PID at all, is stale and removed.
// - A lock folder that cannot be written (missing, read-only, no permission)
//   does not make the port unusable: no lock file is taken, a lock that
//   another program holds there is still honoured, and the port keeps its
//   other guards (flock and the tty's exclusive flag).
// - release() removes the file only while it still holds our PID.

#include <string>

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
};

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
