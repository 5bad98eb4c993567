/*
 * Blocks the ending signals and turns them into descriptor input, with one set for both mask and
 * signalfd.
 */
#include "endsignals.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace skarvel {

namespace {

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

UniqueFd takeEndingSignals()
{
    const sigset_t set = endingSignals();
    sigset_t former;
    // Blocking comes first: a signal arriving before the signalfd exists stays pending instead of
    // ending the process.
    if (pthread_sigmask(SIG_BLOCK, &set, &former) != 0)
        return UniqueFd();
    UniqueFd fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd) {
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &former, nullptr);
        errno = error;
    }
    return fd;
}

int readEndingSignal(int fd)
{
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(fd, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR)
            continue;
        // An empty queue (EAGAIN) and a failed read both give 0, which is no signal's number.
        return 0;
    }
}

} // namespace skarvel
