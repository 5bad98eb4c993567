// The UUCP lock file: on its own in a scratch folder, and through the serial
// port on a real pseudo-terminal with the machine's /run/lock.
#include "portlock.h"

#include "portlinks.h"
#include "ptyfixture.h"
#include "serialerror.h"
#include "serialport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace skarvel {
namespace {

using testing::PortLinks;
using testing::Pty;
using testing::TempFolder;

std::string contentOf(const std::string &path)
{
    const std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        pid_ = fork();
        if (pid_ == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveProcess() { end(); }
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
    waitpid(pid, nullptr, 0);
    return pid;
}

class PortLockTest : public ::testing::Test {
protected:
    PortLockTest() : lock(folder.path()) {}

    TempFolder folder;
    Pty pty;
    PortLock lock;
};

TEST_F(PortLockTest, TakesTheLockAsTenDigitsOfOurPidAndReleasesIt)
{
    const std::string path = lock.lockPathFor(pty.slavePath());
    // /dev/pts/N: the name below /dev with '/' as '_'.
    EXPECT_EQ(path, folder.path() + "/LCK..pts_" + pty.slavePath().substr(9));

    ASSERT_EQ(lock.acquire(pty.slavePath()), 0);
    EXPECT_EQ(lock.heldPath(), path);
    EXPECT_EQ(contentOf(path), pidText(getpid()));
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    lock.release();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(lock.heldPath(), "");
}

TEST_F(PortLockTest, ALockOfARunningProcessRefusesAndAStaleOneIsTakenOver)
{
    const LiveProcess holder;
    const std::string path = lock.lockPathFor(pty.slavePath());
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
        // Only the bytes a PID takes are read; a longer file names nobody.
        {"running holder's PID and then a megabyte", pidText(holder.pid()) + std::string(1 << 20, ' '), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary) << c.content;
        EXPECT_EQ(lock.acquire(pty.slavePath()), c.result);
        const std::string expected = c.result == 0 ? pidText(getpid()) : c.content;
        const std::string content = contentOf(path);
        EXPECT_TRUE(content == expected)
            << "the lock file holds " << content.size() << " bytes: \"" << content.substr(0, 40) << "\"";
        lock.release();
        unlink(path.c_str());
    }
}

TEST_F(PortLockTest, ALinkToTheDeviceSharesTheDevicesLock)
{
    const std::string link = folder.path() + "/by-id-link";
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);
    const LiveProcess holder;
    std::ofstream(lock.lockPathFor(pty.slavePath())) << pidText(holder.pid());
    EXPECT_EQ(lock.acquire(link), EBUSY);
}

TEST_F(PortLockTest, ReleaseLeavesALockThatIsNoLongerOurs)
{
    ASSERT_EQ(lock.acquire(pty.slavePath()), 0);
    const std::string path = lock.heldPath();
    // Somebody judged it stale and took it meanwhile.
    const LiveProcess other;
    std::ofstream(path, std::ios::trunc) << pidText(other.pid());
    lock.release();
    EXPECT_EQ(contentOf(path), pidText(other.pid()));
}

// Runs action in a child process and gives back its exit status, or -1 when
// it has not ended within the limit (the child is then killed): a lock
// reader that waits on what it finds must fail the test, not hang it.
int statusWithin(const std::function<int()> &action, std::chrono::milliseconds limit)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(action());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        usleep(10 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Anyone may put anything under a lock name in a world-writable lock folder.
// What no lock reader may judge is a lock held by somebody: refused at once,
// and left where it is.
struct LockNameCase {
    const char *what;
    std::function<bool(const std::string &path)> make;
    bool asNobody = false;
};

// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): deleted as a ::testing::Test
class LockNameTakenTest : public PortLockTest {
protected:
    // Each case put under the lock name in turn: the port is refused at once
    // (EBUSY), and what lies there is left as it was.
    void expectEachHoldsThePort(const std::vector<LockNameCase> &cases)
    {
        const std::string path = lock.lockPathFor(pty.slavePath());
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_TRUE(c.make(path)) << "cannot make it, errno " << errno;
            struct stat before = {};
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
            const int status = statusWithin(
                [&] {
                    if (c.asNobody && (setgid(65534) != 0 || setuid(65534) != 0))
                        return 99;
                    return lock.acquire(pty.slavePath());
                },
                std::chrono::seconds(5));
            EXPECT_EQ(status, EBUSY) << (status == -1 ? "the lock reader hung" : "");
            struct stat after = {};
            EXPECT_EQ(lstat(path.c_str(), &after), 0) << "removed";
            EXPECT_EQ(after.st_ino, before.st_ino);
            std::filesystem::remove_all(path);
            unlink((path + ".target").c_str());
        }
    }
};

TEST_F(LockNameTakenTest, WhatIsNoRegularFileUnderTheLockNameHoldsThePort)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    expectEachHoldsThePort({
        {"FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0666) == 0; }},
        {"socket",
         [&](const std::string &path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             return bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
         }},
        {"folder", [](const std::string &path) { return mkdir(path.c_str(), 0755) == 0; }},
        {"link to a stale lock",
         [](const std::string &path) {
             std::ofstream(path + ".target") << pidText(deadPid());
             return symlink((path + ".target").c_str(), path.c_str()) == 0;
         }},
    });
    close(listener);
}

// What only root can set up: a device node under the lock name, and a lock
// file that the reader may not read. The suite's name says it needs root
// (tests/posix/CMakeLists.txt keeps it out of the tests a package build runs).
using LockNameTakenAsRootTest = LockNameTakenTest;

TEST_F(LockNameTakenAsRootTest, WhatOnlyRootCanPutUnderTheLockNameHoldsThePortToo)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root: mknod, and setuid to nobody";
    expectEachHoldsThePort({
        {"device",
         [](const std::string &path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
        {"file we may not read (as nobody)",
         [&](const std::string &path) {
             std::ofstream(path) << pidText(deadPid());
             return chmod(path.c_str(), 0600) == 0 && chmod(folder.path().c_str(), 0755) == 0;
         },
         true},
    });
}

TEST(PortLockFolder, AFolderThatTakesNoFileLeavesThePortUsableWithoutALock)
{
    const Pty pty;
    PortLock lock("/nonexistent/lock/folder");
    EXPECT_EQ(lock.acquire(pty.slavePath()), 0);
    EXPECT_EQ(lock.heldPath(), "");
    // A device that does not exist takes no lock either: its open says why.
    PortLock other;
    EXPECT_EQ(other.acquire("/dev/no-such-tty"), 0);
    EXPECT_EQ(other.heldPath(), "");
}

// Through the serial port, with the machine's own lock folder.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): deleted as a ::testing::Test
class SerialPortLockTest : public ::testing::Test {
protected:
    // In SetUp, not the constructor: a link that cannot be made is a fatal
    // failure there, and no test body runs against whatever COM2 names
    // without it.
    void SetUp() override { links.bind(2, pty.slavePath()); }
    ~SerialPortLockTest() override { unlink(lockPath.c_str()); }

    PortLinks links;
    Pty pty;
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
    s.baudRate = 0;
    port.setSettings(s);
    EXPECT_THROW(port.open(), SerialError);
    EXPECT_NE(access(lockPath.c_str(), F_OK), 0);
}

// The lock file goes before the device is let go, on a close and on an open
// that fails after taking the device. Once the last descriptor of a
// pseudo-terminal whose far end is gone closes, the kernel hands its number to
// the next one opened, at once; a lock file still lying there names another
// program's device and refuses it as busy. inotify queues both in the order
// they happened.
TEST_F(SerialPortLockTest, TheLockFileGoesBeforeTheDeviceIsLetGo)
{
    const std::string lockName = lockPath.substr(lockPath.rfind('/') + 1);
    const auto whatHappened = [&](const std::function<void()> &letGo) {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        const int folderWatch = inotify_add_watch(watch, "/run/lock", IN_DELETE);
        const int deviceWatch =
            inotify_add_watch(watch, pty.slavePath().c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        EXPECT_GE(folderWatch, 0);
        EXPECT_GE(deviceWatch, 0);
        letGo();
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->wd == deviceWatch)
                seen.push_back("device closed");
            else if (event->wd == folderWatch && event->len > 0 && lockName == event->name)
                seen.push_back("lock file gone");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        close(watch);
        return seen;
    };
    const std::vector<std::string> inOrder = {"lock file gone", "device closed"};

    SerialPort port;
    port.open();
    EXPECT_EQ(whatHappened([&] { port.close(); }), inOrder) << "on close";

    // Settings the line refuses: the device is opened and taken, then given back.
    SerialSettings refused;
    refused.baudRate = 0;
    port.setSettings(refused);
    const auto failingOpen = [&] { EXPECT_THROW(port.open(), SerialError); };
    EXPECT_EQ(whatHappened(failingOpen), inOrder) << "on a failed open";
}

TEST_F(SerialPortLockTest, AFifoUnderTheLockNameIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(lockPath.c_str(), 0666), 0);
    const auto start = std::chrono::steady_clock::now();
    const int status = statusWithin(
        [] {
            SerialPort port;
            try {
                port.open();
            } catch (const SerialError &e) {
                return std::string(e.what()) == "Unable to open com port (win error code: 16)" ? 0 : 1;
            }
            return 2;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(status, 0) << (status == -1 ? "the open hung on the FIFO" : "no refusal with error 16");
    std::printf("a FIFO under the lock name refused in %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

// Two programs released at the same moment over one stale lock: in every
// round exactly one gets the port, the other is refused as busy by the lock
// (never by the device's flock, which would mean both took the lock), and
// the lock file names the one that holds the port, also after the other
// gave up.
TEST_F(SerialPortLockTest, TwoProgramsOverOneStaleLockNeverBothTakeIt)
{
    constexpr int Rounds = 300;
    int wonFirst = 0;
    int round = 0;
    for (; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int go[2];
        int results[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
        pid_t children[2];
        int hold[2][2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(pipe2(hold[i], O_CLOEXEC), 0);
            children[i] = fork();
            if (children[i] == 0) {
                close(go[1]);
                close(hold[i][1]);
                char c = 0;
                (void)!read(go[0], &c, 1); // released when the parent closes its end
                {
                    SerialPort port;
                    int error = 0;
                    try {
                        port.open();
                    } catch (const SerialError &e) {
                        // What the operator reads tells the lock file's
                        // refusal (16) from the device's (11, its flock).
                        error = std::string(e.what()) == "Unable to open com port (win error code: 16)" ? EBUSY
                                                                                                        : -1;
                    }
                    const int report[2] = {static_cast<int>(getpid()), error};
                    (void)!write(results[1], report, sizeof report);
                    if (error == 0)
                        (void)!read(hold[i][0], &c, 1); // holds the port until told
                }
                _exit(0);
            }
            close(hold[i][0]);
        }
        close(results[1]);
        close(go[0]);
        {
            std::ofstream(lockPath, std::ios::trunc) << pidText(deadPid());
        }
        close(go[1]);

        int reports[2][2] = {};
        for (auto &report : reports)
            ASSERT_EQ(read(results[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
        close(results[0]);
        const int winners = (reports[0][1] == 0) + (reports[1][1] == 0);
        EXPECT_EQ(winners, 1) << "errors " << reports[0][1] << " and " << reports[1][1];
        int winner = -1;
        for (int i = 0; i < 2; ++i) {
            if (reports[i][1] == 0) {
                winner = reports[i][0];
            } else {
                EXPECT_EQ(reports[i][1], EBUSY) << "refused by the device, not by the lock";
                // The loser has let go of whatever it took before the holder is asked.
                waitpid(reports[i][0], nullptr, 0);
            }
        }
        if (winner != -1) {
            EXPECT_EQ(contentOf(lockPath), pidText(winner)) << "the lock file does not name the holder";
            wonFirst += winner == children[0];
        }
        for (int i = 0; i < 2; ++i) {
            close(hold[i][1]);
            waitpid(children[i], nullptr, 0);
        }
        unlink(lockPath.c_str());
        if (HasFailure())
            break;
    }
    std::printf("the first-forked program won %d of %d rounds\n", wonFirst, round);
}

TEST_F(SerialPortLockTest, APortLockedByARunningProgramIsRefusedWithoutOpeningTheDevice)
{
    LiveProcess holder;
    std::ofstream(lockPath) << pidText(holder.pid());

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
    EXPECT_GT(read(watch, events, sizeof events), 0) << "inotify saw no open at all";
    close(watch);
}

} // namespace
} // namespace skarvel
