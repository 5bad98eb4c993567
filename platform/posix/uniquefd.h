#pragma once
// One owner for a file descriptor: it is let go when its owner goes, on every
// way out of a function, unless it was handed on with release().
//
// UniqueFd closes; BasicUniqueFd<release> lets go through a function of the
// caller's own, for a descriptor that took more than an open (a lock, a
// device flag) and must give that back too. Letting go keeps errno as it was,
// so that an error number taken before the owner goes is still the one seen.
// Header-only, no Qt.

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace skarvel {

// Closes a descriptor. Linux releases it even when close() reports an error,
// so there is nothing to retry and nothing to report here.
inline void closeDescriptor(int fd) noexcept
{
    ::close(fd);
}

template <void (*Release)(int) noexcept>
class BasicUniqueFd {
public:
    BasicUniqueFd() noexcept = default;
    explicit BasicUniqueFd(int fd) noexcept : fd_(fd) {}
    ~BasicUniqueFd() { reset(); }

    BasicUniqueFd(BasicUniqueFd &&other) noexcept : fd_(other.release()) {}
    BasicUniqueFd &operator=(BasicUniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    BasicUniqueFd(const BasicUniqueFd &) = delete;
    BasicUniqueFd &operator=(const BasicUniqueFd &) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Hands the descriptor on; this owner no longer lets go of it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Lets go of the descriptor held, if any, and takes fd.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            const int saved = errno;
            Release(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

using UniqueFd = BasicUniqueFd<closeDescriptor>;

} // namespace skarvel
