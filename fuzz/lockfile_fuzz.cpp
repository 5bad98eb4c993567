// Fuzzes the lock-file reader: a lock file lies in a folder that every user
// may write to, so whatever is in it is outside input. Each input is written
// to a lock file and read back the way a port's open reads it; an input that
// starts with 0xff 0xff makes a file of 1 MB that begins with the rest. A
// crash, a hang, or a PID that the file does not name in the conventional
// form is a failure.

#include "portlock.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The conventional form, judged another way than the reader does: blanks,
// digits, then blanks and newlines, with the digits' value from 1 to INT_MAX.
int expectedPid(const std::string &text)
{
    if (text.size() > skarvel::LockFileMaxBytes)
        return skarvel::NoLockPid;
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return skarvel::NoLockPid;
    std::size_t end = text.find_first_not_of("0123456789", first);
    if (end == std::string::npos)
        end = text.size();
    if (text.find_first_not_of(" \n", end) != std::string::npos)
        return skarvel::NoLockPid;
    std::string digits = text.substr(first, end - first);
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty())
        return skarvel::NoLockPid; // no digits, or only zeros
    if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647"))
        return skarvel::NoLockPid;
    return std::atoi(digits.c_str());
}

std::string folder;
std::string path;

void removeScratch()
{
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

const std::string &lockPath()
{
    if (path.empty()) {
        char pattern[] = "/tmp/skarvel-lockfile-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        path = folder + "/LCK..ttyS1";
        std::atexit(removeScratch);
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    // A megabyte: the rest repeated over the first 4 kB, then a hole up to
    // 1 MB (a file of that size at the cost of one page, so that the fuzzer
    // keeps its pace).
    const bool huge = size > 2 && data[0] == 0xff && data[1] == 0xff;
    if (huge) {
        text.erase(0, 2);
        while (text.size() < 4096)
            text += text;
        text.resize(4096);
    }

    // Written over and cut to its size, not truncated first: ext4 flushes a
    // file that was truncated to nothing and written again at its close.
    const int fd = ::open(lockPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())
        || ::ftruncate(fd, huge ? 1 << 20 : static_cast<off_t>(text.size())) != 0)
        std::abort();
    ::close(fd);

    const int expected = huge ? skarvel::NoLockPid : expectedPid(text);
    if (!huge && skarvel::lockFilePid(text.data(), text.size()) != expected)
        std::abort();
    if (skarvel::readLockFile(lockPath()) != expected)
        std::abort();
    return 0;
}
