// The UUCP lock file: on its own in a scratch folder, and through the serial
// port on a real pseudo-terminal with the machine's /run/lock.
#include "portlock.h"

#include "portlinks.h"
#include "ptyfixture.h"
#include "serialerror.h"
#include "serialport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skarvel {
namespace {

using testing::PortLinks;
using testing::Pty;
using testing::TempFolder;

// A missing or unreadable file gives "", the same as an empty one, so the tests check absence with
// access() instead. Binary mode keeps the bytes exact for comparison with pidText.
std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The PID is right-aligned in ten columns with a line feed after it: 1234 becomes six blanks,
// "1234" and "\n", 11 bytes in all. Even the longest int fits the 16-byte buffer.
std::string pidText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A process that runs until the scope ends.
class LiveProcess {
public:
    LiveProcess()
    {
        // The child leaves through _exit so that it never runs the test program's exit handlers or
        // flushes its copied stdio buffers.
        pid_ = fork();
        if (pid_ == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveProcess() { end(); }
    // Killing is not enough: until waitpid reaps the child, its PID stays in the process table.
    // The check for a positive PID also matters after a failed fork, since kill(-1) would signal
    // every process we may signal. Setting -1 makes the destructor harmless after an explicit
    // end().
    void end()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The PID of a process that has ended.
pid_t deadPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Reaping the child takes its PID out of the process table, so the number no longer names even
    // a zombie.
    waitpid(pid, nullptr, 0);
    return pid;
}

class PortLockTest : public ::testing::Test {
protected:
    // Needs folder to be declared before lock: members are built in declaration order, and the
    // lock is given the folder's path.
    PortLockTest() : lock(folder.path()) {}

    TempFolder folder;
    Pty pty;
    PortLock lock;
};

TEST_F(PortLockTest, TakesTheLockAsTenDigitsOfOurPidAndReleasesIt)
{
    // "/dev/pts/" is nine characters, so for /dev/pts/7 substr(9) leaves "7" and the expected file
    // is LCK..pts_7.
    const std::string path = lock.lockPathFor(pty.slavePath());
    // /dev/pts/N: the name below /dev with '/' as '_'.
    EXPECT_EQ(path, folder.path() + "/LCK..pts_" + pty.slavePath().substr(9));

    ASSERT_EQ(lock.acquire(pty.slavePath()), 0);
    EXPECT_EQ(lock.heldPath(), path);
    EXPECT_EQ(contentOf(path), pidText(getpid()));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries. Mode 0644 lets other users'
    // programs read the PID but not change it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    lock.release();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(lock.heldPath(), "");
}

TEST_F(PortLockTest, ALockOfARunningProcessRefusesAndAStaleOneIsTakenOver)
{
    LiveProcess holder;
    const std::string path = lock.lockPathFor(pty.slavePath());
    // A PID that names a live process refuses, padded or not; content that names none is replaced.
    const struct {
        const char *what;
        std::string content;
        int result;
    } cases[] = {
        {"running holder", pidText(holder.pid()), EBUSY},
        {"running holder, PID without padding", std::to_string(holder.pid()) + "\n", EBUSY},
        {"our own process through another port", pidText(getpid()), EBUSY},
        {"holder that has ended", pidText(deadPid()), 0},
        {"no PID at all", "garbage\n", 0},
        {"empty file", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the content is on file
        // before acquire reads it.
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_EQ(lock.acquire(pty.slavePath()), c.result);
        // A refusal must leave the holder's file byte for byte as it was.
        EXPECT_EQ(contentOf(path), c.result == 0 ? pidText(getpid()) : c.content);
        lock.release();
        // Removes the file that a refused case leaves behind, so that the next case starts clean.
        unlink(path.c_str());
    }
}

TEST_F(PortLockTest, ALinkToTheDeviceSharesTheDevicesLock)
{
    const std::string link = folder.path() + "/by-id-link";
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    LiveProcess holder;
    // The file is named after the device, but acquire gets the link. EBUSY can only come from
    // following the link to the device's own lock name.
    std::ofstream(lock.lockPathFor(pty.slavePath())) << pidText(holder.pid());
    EXPECT_EQ(lock.acquire(link), EBUSY);
}

TEST_F(PortLockTest, ReleaseLeavesALockThatIsNoLongerOurs)
{
    ASSERT_EQ(lock.acquire(pty.slavePath()), 0);
    const std::string path = lock.heldPath();
    // Somebody judged it stale and took it meanwhile.
    LiveProcess other;
    // Path and heldPath() stay the same; only the PID inside tells release that the lock has
    // changed hands.
    std::ofstream(path, std::ios::trunc) << pidText(other.pid());
    lock.release();
    EXPECT_EQ(contentOf(path), pidText(other.pid()));
}

TEST(PortLockFolder, AFolderThatTakesNoFileLeavesThePortUsableWithoutALock)
{
    Pty pty;
    PortLock lock("/nonexistent/lock/folder");
    // Result 0 covers both a lock taken and no lock possible; an empty heldPath() tells the second
    // from the first.
    EXPECT_EQ(lock.acquire(pty.slavePath()), 0);
    EXPECT_EQ(lock.heldPath(), "");
    // A device that does not exist takes no lock either: its open says why.
    PortLock other;
    EXPECT_EQ(other.acquire("/dev/no-such-tty"), 0);
    EXPECT_EQ(other.heldPath(), "");
}

// Through the serial port, with the machine's own lock folder.
class SerialPortLockTest : public ::testing::Test {
protected:
    // COM2 is the port in the default settings, so the tests can open a SerialPort without naming
    // one.
    SerialPortLockTest() { links.bind(2, pty.slavePath()); }
    // The folder is the machine's own and outlives the test, so a file left by a failed check or
    // written by hand is removed here.
    ~SerialPortLockTest() override { unlink(lockPath.c_str()); }

    PortLinks links;
    Pty pty;
    // Must stay below pty, whose slave path it reads during construction.
    const std::string lockPath = "/run/lock/LCK..pts_" + pty.slavePath().substr(9);
};

TEST_F(SerialPortLockTest, TheOpenPortHoldsItsLockFileUntilItCloses)
{
    SerialPort port;
    port.open();
    EXPECT_EQ(contentOf(lockPath), pidText(getpid()));
    port.close();
    EXPECT_NE(access(lockPath.c_str(), F_OK), 0);

    // A failed open lets go of it too.
    SerialSettings s;
    // The port is closed by now, and a rate of 0 makes the next open fail.
    s.baudRate = 0;
    port.setSettings(s);
    EXPECT_THROW(port.open(), SerialError);
    EXPECT_NE(access(lockPath.c_str(), F_OK), 0);
}

TEST_F(SerialPortLockTest, APortLockedByARunningProgramIsRefusedWithoutOpeningTheDevice)
{
    LiveProcess holder;
    std::ofstream(lockPath) << pidText(holder.pid());

    // Non-blocking, so that reading an empty queue fails at once instead of hanging the test.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.slavePath().c_str(), IN_OPEN), 0);

    SerialPort port;
    std::string error;
    try {
        port.open();
    } catch (const SerialError &e) {
        error = e.what();
    }
    // 16 is EBUSY on Linux, the same value that acquire returns for a held lock.
    EXPECT_EQ(error, "Unable to open com port (win error code: 16)");
    EXPECT_FALSE(port.connected());
    inotify_event events[4];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the refused port opened the device";
    EXPECT_EQ(contentOf(lockPath), pidText(holder.pid()));

    // Once the holder is gone its lock is stale: the port takes it over.
    holder.end();
    port.open();
    EXPECT_TRUE(port.connected());
    EXPECT_EQ(contentOf(lockPath), pidText(getpid()));
    // The same watch now reports an open, which proves that the empty read above meant no open and
    // not a watch that sees nothing.
    EXPECT_GT(read(watch, events, sizeof events), 0) << "inotify saw no open at all";
    close(watch);
}

} // namespace
} // namespace skarvel
