#include "simulatedprogrammer.h"

#include "comports.h"
#include "portbinding.h"
#include "systemclock.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace skarvel::sim {

namespace {

constexpr long long NsPerMs = 1000000;
// How often the tester's line settings are looked at while nothing arrives.
constexpr long long LineLookIntervalNs = 20 * NsPerMs;

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void throwErrno(const char *what)
{
    const int error = errno;
    throw std::system_error(error, std::generic_category(), what);
}

std::vector<std::uint8_t> answerFor(const Behaviour &b)
{
    switch (b.mode) {
    case ReplyMode::TwoBytes: return {b.reply[0], b.reply[1]};
    case ReplyMode::Silent: return {};
    case ReplyMode::OneByte: return {b.reply[0]};
    case ReplyMode::ThreeBytes: return {b.reply[0], b.reply[1], ExtraReplyByte};
    }
    return {};
}

} // namespace

SimulatedProgrammer::SimulatedProgrammer(const SimOptions &options, SimObserver *observer)
    : observer_(observer), comNumber_(options.comNumber), behaviour_(options.behaviour)
{
    // Each descriptor has one owner until the programmer is whole: a step
    // that fails lets go of everything made before it.
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master)
        throwErrno("posix_openpt");
    if (grantpt(master.get()) != 0)
        throwErrno("grantpt");
    if (unlockpt(master.get()) != 0)
        throwErrno("unlockpt");
    char name[128];
    if (const int error = ptsname_r(master.get(), name, sizeof name); error != 0)
        throw std::system_error(error, std::generic_category(), "ptsname_r");
    slavePath_ = name;
    // The loop must never block in read() or write() on the master: it
    // only ever acts on what ppoll() reported.
    if (fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0)
        throwErrno("fcntl");

    UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave)
        throwErrno("open pty slave");
    // A fresh pty echoes and translates line ends; the programmer is a
    // raw byte device from the first moment.
    termios tio{};
    if (tcgetattr(slave.get(), &tio) != 0)
        throwErrno("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(slave.get(), TCSANOW, &tio) != 0)
        throwErrno("tcsetattr");

    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        throwErrno("eventfd");

    linkPath_ = portLinkPath(comNumber_);
    bindComLink(comNumber_, slavePath_, options.force);
    bound_ = true;
    master_ = std::move(master);
    slave_ = std::move(slave);
    wake_ = std::move(wake);
}

SimulatedProgrammer::~SimulatedProgrammer()
{
    stop();
    {
        const std::lock_guard lock(mutex_);
        slave_.reset();
        master_.reset();
    }
    wake_.reset();
    if (bound_)
        unbindComLink(comNumber_, slavePath_);
}

void SimulatedProgrammer::start()
{
    if (thread_.joinable())
        return;
    startNs_ = monotonicNs();
    nextLineLookNs_ = startNs_;
    thread_ = std::thread([this] { run(); });
}

void SimulatedProgrammer::stop()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Drained, so that a later start() does not stop at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t m = ::read(wake_.get(), &count, sizeof count);
}

void SimulatedProgrammer::setBehaviour(const Behaviour &behaviour)
{
    const std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

Behaviour SimulatedProgrammer::behaviour() const
{
    const std::lock_guard lock(mutex_);
    return behaviour_;
}

std::vector<ByteEvent> SimulatedProgrammer::received() const
{
    const std::lock_guard lock(mutex_);
    return received_;
}

std::size_t SimulatedProgrammer::receivedCount() const
{
    const std::lock_guard lock(mutex_);
    return received_.size();
}

bool SimulatedProgrammer::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

TtyLine SimulatedProgrammer::line() const
{
    const std::lock_guard lock(mutex_);
    return line_.value_or(TtyLine{});
}

bool SimulatedProgrammer::waitForLine(const TtyLine &line, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return line_ == line; });
}

bool SimulatedProgrammer::hungUp() const
{
    const std::lock_guard lock(mutex_);
    return hungUp_;
}

bool SimulatedProgrammer::waitForHangup(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hungUp_; });
}

void SimulatedProgrammer::sendToTester(const std::vector<std::uint8_t> &bytes)
{
    const std::lock_guard lock(mutex_);
    if (!master_ || bytes.empty())
        return;
    if (::write(master_.get(), bytes.data(), bytes.size()) < 0)
        throwErrno("write to pty master");
}

std::size_t SimulatedProgrammer::waitingForTester() const
{
    const std::lock_guard lock(mutex_);
    int queued = 0;
    if (!slave_ || ioctl(slave_.get(), TIOCINQ, &queued) != 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

double SimulatedProgrammer::msSinceStart(long long ns) const
{
    return static_cast<double>(ns - startNs_) / static_cast<double>(NsPerMs);
}

void SimulatedProgrammer::run()
{
    // Delayed replies should leave on time: the default 50 µs of timer slack
    // would be noise next to the tester's 1 and 2 ms pauses.
    useFineTimerSlack();
    lookAtLine();

    for (;;) {
        long long due = nextLineLookNs_;
        for (const PendingReply &r : replies_)
            due = std::min(due, r.dueNs);
        const long long waitNs = std::max(0LL, due - monotonicNs());
        const timespec timeout{static_cast<time_t>(waitNs / 1000000000LL),
                               static_cast<long>(waitNs % 1000000000LL)};

        pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int r = ppoll(fds, 2, &timeout, nullptr);
        // The byte's time is the moment the kernel woke us for it.
        const long long now = monotonicNs();
        if (r < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (observer_)
                observer_->failed(std::string("ppoll: ") + std::strerror(error));
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            // The settings first: they are the ones the byte was sent with.
            lookAtLine();
            receive(now);
            if (!master_)
                return; // hung up
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while our own slave descriptor is open; stop
            // rather than spin if it does.
            if (observer_)
                observer_->failed("the pseudo-terminal hung up");
            return;
        }
        sendDueReplies(monotonicNs());
        if (monotonicNs() >= nextLineLookNs_)
            lookAtLine();
    }
}

void SimulatedProgrammer::receive(long long nowNs)
{
    std::uint8_t buffer[256];
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n <= 0) {
        const int error = n < 0 ? errno : 0;
        if (n < 0 && error != EAGAIN && error != EINTR && observer_)
            observer_->failed(std::string("read from pty master: ") + std::strerror(error));
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const Decoded decoded = decoder_.decode(buffer[i]);
        const double gap = lastByteNs_ < 0 ? 0.0 : static_cast<double>(nowNs - lastByteNs_) / NsPerMs;
        lastByteNs_ = nowNs;
        const ByteEvent event{msSinceStart(nowNs), gap, buffer[i], decoded.meaning};

        Behaviour b;
        std::size_t count = 0;
        {
            const std::lock_guard lock(mutex_);
            received_.push_back(event);
            count = received_.size();
            b = behaviour_;
        }
        changed_.notify_all();
        if (observer_)
            observer_->byteReceived(event);

        if (b.hangupAfter != 0 && count >= b.hangupAfter) {
            hangUp(nowNs);
            return;
        }
        if (decoded.role == ByteRole::Identify) {
            std::vector<std::uint8_t> answer = answerFor(b);
            if (!answer.empty())
                replies_.push_back({nowNs + static_cast<long long>(b.delayMs) * NsPerMs, std::move(answer)});
        }
    }
    sendDueReplies(monotonicNs());
}

void SimulatedProgrammer::sendDueReplies(long long nowNs)
{
    for (auto it = replies_.begin(); it != replies_.end();) {
        if (it->dueNs > nowNs) {
            ++it;
            continue;
        }
        // The master side takes a few kilobytes before it would block; a
        // tester that never reads will simply lose the surplus.
        [[maybe_unused]] const ssize_t n = ::write(master_.get(), it->bytes.data(), it->bytes.size());
        if (observer_)
            observer_->replied(msSinceStart(nowNs), it->bytes);
        it = replies_.erase(it);
    }
}

void SimulatedProgrammer::lookAtLine()
{
    nextLineLookNs_ = monotonicNs() + LineLookIntervalNs;
    TtyLine now;
    if (readTtyLine(slave_.get(), now) != 0)
        return;
    {
        const std::lock_guard lock(mutex_);
        if (line_ == now)
            return;
        line_ = now;
    }
    changed_.notify_all();
    if (observer_)
        observer_->lineChanged(now);
}

void SimulatedProgrammer::hangUp(long long nowNs)
{
    {
        const std::lock_guard lock(mutex_);
        // Closing the master hangs up the slave: every descriptor on it,
        // the tester's included, now fails writes with EIO.
        master_.reset();
        slave_.reset();
    }
    replies_.clear();
    // The name goes with the line: nobody shall find a dead COM port here.
    if (bound_) {
        unbindComLink(comNumber_, slavePath_);
        bound_ = false;
    }
    std::size_t count = 0;
    {
        const std::lock_guard lock(mutex_);
        hungUp_ = true;
        count = received_.size();
    }
    changed_.notify_all();
    if (observer_)
        observer_->hungUp(msSinceStart(nowNs), count);
}

} // namespace skarvel::sim
