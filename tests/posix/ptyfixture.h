#pragma once
// A pseudo-terminal bound as a COM name, in a port-link folder of its own
// (PortLinks).
//
// The test plays the device on the master side; the port under test opens the
// slave through "COMn" exactly as it would open a USB adapter.

#include "portlinks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace skarvel::testing {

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
