#pragma once
// A pseudo-terminal bound as a COM name, in a port-link folder of its own.
//
// The test plays the device on the master side; the port under test opens the
// slave through "COMn" exactly as it would open a USB adapter.

#include "comports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace skarvel::testing {

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "skarvel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed, errno " << errno;
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// XDG_CONFIG_HOME pointed at a temporary folder, so that COM names resolve
// through links of the test's own.
class PortLinks {
public:
    PortLinks() : env_("XDG_CONFIG_HOME", config_.path().c_str()) {}

    const std::string &configHome() const { return config_.path(); }
    // A file or folder of the test's own, beside the links.
    std::string scratchPath(const std::string &name) const { return config_.path() + "/" + name; }

    // ln -s target <folder>/com<number>
    void bind(int number, const std::string &target) const
    {
        std::filesystem::create_directories(portLinkFolder());
        const std::string link = portLinkPath(number);
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link << " errno " << errno;
    }

private:
    TempFolder config_;
    ScopedEnv env_;
};

// A pseudo-terminal pair; the test holds the master.
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal, errno " << errno;
            return;
        }
        slavePath_ = ptsname(master_);
    }
    ~Pty() { hangUp(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int master() const { return master_; }
    const std::string &slavePath() const { return slavePath_; }

    // What a pulled adapter looks like: the far side goes away.
    void hangUp()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    void send(const std::vector<std::uint8_t> &bytes) const
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Everything that arrives within the given time after the last byte.
    std::vector<std::uint8_t> receive(int quietMs = 100) const
    {
        std::vector<std::uint8_t> bytes;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                return bytes;
            std::uint8_t buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return bytes;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

} // namespace skarvel::testing
