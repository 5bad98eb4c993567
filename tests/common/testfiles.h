#pragma once
// Small file helpers for the tests that look at what lands on the disk: read a
// file whole, write one, list a folder with its hidden names, hold the process
// to a file size so that a write fails the way it does on a full disk, and
// check file access as an ordinary user. Header-only, Qt and POSIX.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

namespace skarvel::testing {

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read>";
    return file.readAll();
}

// True when the whole of `bytes` is in the file, which holds nothing else.
inline bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names in a folder, hidden ones too: a temporary file left behind shows here.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Files grow no further than this many bytes while it lives; a write beyond
// fails with EFBIG (errno 27) instead of the signal killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// While it lives, the calling thread's file access (open, stat, the way
// through folders) is checked as the unprivileged user nobody (65534), as for
// an operator who is not root; everything else stays root's. Only root can
// switch; ok() says whether the checks are an ordinary user's now.
class AsOrdinaryUser {
public:
    static constexpr uid_t Nobody = 65534;

    AsOrdinaryUser()
    {
        if (geteuid() != 0)
            return;
        setfsuid(Nobody);
        switched_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == Nobody;
    }
    ~AsOrdinaryUser()
    {
        if (switched_)
            setfsuid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

    bool ok() const { return geteuid() != 0 || switched_; }

private:
    bool switched_ = false;
};

} // namespace skarvel::testing
