// The settings file on its own, in a scratch folder: the error texts, what
// reading finds, and the way a new byte is written in place (the file keeps
// its identity, never is cut before the new byte is there, and a failed
// write leaves the old first byte).

#include "settingsfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace skarvel::testing;
using skarvel::SettingsFileFound;

Q_DECLARE_METATYPE(skarvel::SettingsFileFound)

namespace {

// What is left in the folder besides the settings file: a temporary file
// that was not cleaned up would show here.
QStringList leftovers(const QString &folder, const QString &keep = "Skarvel.cfg")
{
    QStringList names = entries(folder);
    names.removeAll(keep);
    return names;
}

struct stat statOf(const QString &path)
{
    struct stat st = {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

QByteArray local(const QString &path)
{
    return path.toLocal8Bit();
}

// The files and folders flushed to the disk while a test listens, in order.
std::optional<QStringList> flushed;

} // namespace

// This test is linked with --wrap=fsync: every fsync of the settings file's
// code comes through here, notes what it flushes while a test listens and
// then flushes it.
extern "C" int __real_fsync(int fd); // NOLINT(bugprone-reserved-identifier): the linker's --wrap names
extern "C" int __wrap_fsync(int fd)  // NOLINT(bugprone-reserved-identifier)
{
    if (flushed) {
        char path[PATH_MAX];
        const QByteArray fdPath = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(fdPath.constData(), path, sizeof path);
        flushed->append(n > 0 ? QString::fromLocal8Bit(path, n) : "fd " + QString::number(fd));
    }
    return __real_fsync(fd);
}

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // An ordinary user must be able to reach the folder for the
        // read-only cases.
        QFile::setPermissions(dir_->path(), QFileDevice::Permissions(0x7777));
        cfg_ = dir_->filePath("Skarvel.cfg");
    }

    void errorTexts_data()
    {
        QTest::addColumn<bool>("fromErrno");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("ENOENT") << true << ENOENT << "Datei nicht gefunden" << 2;
        QTest::newRow("ENAMETOOLONG") << true << ENAMETOOLONG << "Ungültiger Dateiname" << 3;
        QTest::newRow("EINVAL") << true << EINVAL << "Ungültiger Dateiname" << 3;
        QTest::newRow("EMFILE") << true << EMFILE << "Zu viele geöffnete Dateien" << 4;
        QTest::newRow("ENFILE") << true << ENFILE << "Zu viele geöffnete Dateien" << 4;
        QTest::newRow("EACCES") << true << EACCES << "Dateizugriff verweigert" << 5;
        QTest::newRow("EPERM") << true << EPERM << "Dateizugriff verweigert" << 5;
        QTest::newRow("EROFS") << true << EROFS << "Dateizugriff verweigert" << 5;
        QTest::newRow("ENOSPC") << true << ENOSPC << "Zu wenig Speicherplatz" << 101;
        QTest::newRow("EDQUOT") << true << EDQUOT << "Zu wenig Speicherplatz" << 101;
        // EIO is errno 5: its own number, not the text of table code 5.
        QTest::newRow("EIO") << true << EIO << "E/A-Fehler 5" << 5;
        QTest::newRow("EFBIG") << true << EFBIG << "E/A-Fehler 27" << 27;
        QTest::newRow("read past end") << false << 100 << "Versuch hinter dem Dateiende zu lesen" << 100;
        QTest::newRow("short write") << false << 101 << "Zu wenig Speicherplatz" << 101;
        QTest::newRow("numeric input") << false << 106 << "Ungültige numerische Eingabe" << 106;
        QTest::newRow("other own code") << false << 103 << "E/A-Fehler 103" << 103;
    }
    void errorTexts()
    {
        QFETCH(const bool, fromErrno);
        QFETCH(const int, number);
        QFETCH(const QString, text);
        QFETCH(const int, code);
        const skarvel::FileError error =
            fromErrno ? skarvel::FileError::fromSystemError(number) : skarvel::FileError::fromCode(number);
        QCOMPARE(QString::fromUtf8(error.what()), text);
        QCOMPARE(error.code(), code);
    }

    // What reading finds, which decides whether the exit may write.
    void readFinds_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("error"); // empty: none
        QTest::addColumn<SettingsFileFound>("found");

        QTest::newRow("no file") << "absent" << 0 << "" << SettingsFileFound::Nothing;
        QTest::newRow("a dangling symbolic link") << "dangling" << 0 << "" << SettingsFileFound::Nothing;
        QTest::newRow("several bytes") << "5a 11" << 0x5a << "" << SettingsFileFound::Byte;
        QTest::newRow("empty") << "" << 0 << "Versuch hinter dem Dateiende zu lesen"
                               << SettingsFileFound::Empty;
        QTest::newRow("locked by another program") << "locked" << 0 << "" << SettingsFileFound::Untouchable;
        QTest::newRow("a folder") << "folder" << 0 << "" << SettingsFileFound::Untouchable;
        QTest::newRow("a pipe") << "fifo" << 0 << "" << SettingsFileFound::Untouchable;
        QTest::newRow("a socket") << "socket" << 0 << "" << SettingsFileFound::Untouchable;
        // Memory at address 0 of the reading process, which is never
        // mapped: the read fails with EIO.
        QTest::newRow("a byte that cannot be read")
            << "eio" << 0 << "E/A-Fehler 5" << SettingsFileFound::Untouchable;
        // A read-only file cannot be opened for reading and writing; root
        // could, and must not either.
        QTest::newRow("read-only, as root") << "0444 root" << 0 << "" << SettingsFileFound::Untouchable;
        QTest::newRow("read-only, as an ordinary user")
            << "0444 user" << 0 << "" << SettingsFileFound::Untouchable;
    }
    void readFinds()
    {
        QFETCH(const QString, setup);
        QFETCH(const int, value);
        QFETCH(const QString, error);
        QFETCH(const SettingsFileFound, found);

        std::optional<AsOrdinaryUser> user;
        int lockFd = -1;
        int socketFd = -1;
        if (setup == "dangling") {
            QVERIFY(QFile::link("nowhere/settings.bin", cfg_));
        } else if (setup == "folder") {
            QVERIFY(QDir(dir_->path()).mkdir("Skarvel.cfg"));
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(local(cfg_).constData(), 0666), 0);
        } else if (setup == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = local(cfg_);
            QVERIFY(name.size() < int(sizeof address.sun_path));
            std::memcpy(address.sun_path, name.constData(), name.size());
            QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else if (setup == "eio") {
            QVERIFY(QFile::link("/proc/self/mem", cfg_));
        } else if (setup != "absent") {
            const bool readOnly = setup.startsWith("0444");
            QVERIFY(put(cfg_, readOnly ? QByteArray("\x42") : QByteArray::fromHex(setup.toLatin1())));
            if (readOnly) {
                QVERIFY(::chmod(local(cfg_).constData(), 0444) == 0);
                if (setup.endsWith("root") && geteuid() != 0)
                    QSKIP("needs root");
                if (setup.endsWith("user")) {
                    user.emplace();
                    if (!user->ok())
                        QSKIP("running as root and cannot check files as an ordinary user");
                }
            }
            if (setup == "locked") {
                lockFd = ::open(local(cfg_).constData(), O_RDONLY | O_CLOEXEC);
                QVERIFY(lockFd >= 0 && ::flock(lockFd, LOCK_EX) == 0);
            }
        }

        SettingsFileFound seen = SettingsFileFound::Nothing;
        QString thrown;
        int read = -1;
        try {
            read = skarvel::readSettingsByte(seen, cfg_.toStdString());
        } catch (const skarvel::FileError &e) {
            thrown = QString::fromUtf8(e.what());
        }
        if (lockFd >= 0)
            ::close(lockFd);
        if (socketFd >= 0)
            ::close(socketFd);
        QCOMPARE(thrown, error);
        if (error.isEmpty())
            QCOMPARE(read, value);
        QCOMPARE(seen, found);
        QCOMPARE(skarvel::writeAtExit(seen), found != SettingsFileFound::Untouchable);
    }

    // Files that are not to be written: the exit leaves them as they are,
    // says nothing and does not wait on them.
    void notWritten_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("read-only, as root") << "0444 root";
        QTest::newRow("read-only, as an ordinary user") << "0444 user";
        QTest::newRow("locked by another program") << "locked";
        QTest::newRow("a pipe") << "fifo";
        QTest::newRow("a socket") << "socket";
        QTest::newRow("a folder that takes no new file, as an ordinary user") << "no new file";
    }
    void notWritten()
    {
        QFETCH(const QString, setup);
        std::optional<AsOrdinaryUser> user;
        int holdFd = -1;
        QString path = cfg_;
        if (setup.startsWith("0444")) {
            QVERIFY(put(cfg_, "\x42"));
            QVERIFY(::chmod(local(cfg_).constData(), 0444) == 0);
            if (setup.endsWith("root") && geteuid() != 0)
                QSKIP("needs root");
        } else if (setup == "locked") {
            QVERIFY(put(cfg_, "\x42"));
            holdFd = ::open(local(cfg_).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(holdFd >= 0 && ::flock(holdFd, LOCK_EX) == 0);
        } else if (setup == "fifo") {
            QCOMPARE(::mkfifo(local(cfg_).constData(), 0666), 0);
        } else if (setup == "socket") {
            holdFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (holdFd < 0) // said so that the analyser sees the test end here
                QFAIL(qPrintable(QString("socket: ") + std::strerror(errno)));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, local(cfg_).constData(), local(cfg_).size());
            QCOMPARE(::bind(holdFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        } else if (setup == "no new file") {
            QVERIFY(QDir(dir_->path()).mkdir("locked-folder"));
            path = dir_->filePath("locked-folder/Skarvel.cfg");
            QVERIFY(::chmod(local(dir_->filePath("locked-folder")).constData(), 0555) == 0);
        }
        if (setup.endsWith("user") || setup == "no new file") {
            user.emplace();
            if (!user->ok())
                QSKIP("running as root and cannot check files as an ordinary user");
        }
        const struct stat before = statOf(path);

        skarvel::writeSettingsByte(0x00, path.toStdString());

        if (holdFd >= 0)
            ::close(holdFd);
        const struct stat after = statOf(path);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (setup == "no new file")
            QVERIFY(!QFileInfo::exists(path));
        if (S_ISREG(after.st_mode))
            QCOMPARE(contents(path), QByteArray("\x42"));
        if (setup == "no new file")
            QCOMPARE(entries(dir_->filePath("locked-folder")), QStringList{});
        else
            QCOMPARE(leftovers(dir_->path()), QStringList{});
    }

    // The byte is written into the file as it is: the file keeps its inode,
    // owner and mode, its other names and the link that leads to it.
    void writtenInPlace_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("before"); // of the file itself; empty: none
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("several bytes: the first alone")
            << "plain" << QByteArray("\x01\x02\x03") << QByteArray("\x9c");
        QTest::newRow("empty: gets the byte") << "plain" << QByteArray("") << QByteArray("\x9c");
        QTest::newRow("already the byte: not written") << "same" << QByteArray("\x9c") << QByteArray("\x9c");
        QTest::newRow("a second name (hard link)")
            << "hard link" << QByteArray("\x01\x02") << QByteArray("\x9c");
        QTest::newRow("a symbolic link, its file 0640")
            << "symlink" << QByteArray("\x01\x02") << QByteArray("\x9c");
        QTest::newRow("a dangling symbolic link: its file is made")
            << "dangling" << QByteArray() << QByteArray("\x9c");
        // Where no new file can be made beside the old one, as an operator
        // who is not root: a read-only folder, and a sticky folder (as /tmp)
        // where the file belongs to someone else.
        QTest::newRow("read-only folder, writable file, as an ordinary user")
            << "read-only folder" << QByteArray("\x01\x02") << QByteArray("\x9c");
        QTest::newRow("sticky folder, someone else's file, as an ordinary user")
            << "sticky folder" << QByteArray("\x01\x02") << QByteArray("\x9c");
    }
    void writtenInPlace()
    {
        QFETCH(const QString, setup);
        QFETCH(const QByteArray, before);
        QFETCH(const QByteArray, after);

        QString path = cfg_; // what the tester is given
        QString file = cfg_; // the file that holds the byte
        QString folder = dir_->path();
        QString otherName;
        if (setup == "symlink" || setup == "dangling") {
            QVERIFY(QDir(dir_->path()).mkdir("real"));
            folder = dir_->filePath("real");
            file = dir_->filePath("real/settings.bin");
            QVERIFY(QFile::link("real/settings.bin", cfg_));
        } else if (setup == "read-only folder" || setup == "sticky folder") {
            QVERIFY(QDir(dir_->path()).mkdir("bench"));
            folder = dir_->filePath("bench");
            path = file = dir_->filePath("bench/Skarvel.cfg");
        }
        if (setup != "dangling") {
            QVERIFY(put(file, before));
            QVERIFY(::chmod(local(file).constData(), setup == "symlink" ? 0640 : 0666) == 0);
        }
        if (setup == "same") {
            // An old time: a write would show as a new one.
            const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            QVERIFY(::utimensat(AT_FDCWD, local(file).constData(), old, 0) == 0);
        }
        if (setup == "hard link") {
            otherName = dir_->filePath("second-name");
            QVERIFY(::link(local(file).constData(), local(otherName).constData()) == 0);
        }
        std::optional<AsOrdinaryUser> user;
        if (setup.endsWith("folder")) {
            QVERIFY(::chmod(local(folder).constData(), setup == "sticky folder" ? 01777 : 0555) == 0);
            user.emplace();
            if (!user->ok())
                QSKIP("running as root and cannot check files as an ordinary user");
            if (geteuid() != 0)
                QSKIP("the file must belong to someone else: needs root to set it up");
        }
        const struct stat was = statOf(file);
        const QStringList names = entries(folder);

        skarvel::writeSettingsByte(0x9c, path.toStdString());
        user.reset();

        QCOMPARE(contents(file), after);
        const struct stat now = statOf(file);
        if (!before.isNull()) {
            QCOMPARE(now.st_ino, was.st_ino);
            QCOMPARE(now.st_uid, was.st_uid);
            QCOMPARE(now.st_mode, was.st_mode);
        } else {
            QVERIFY(S_ISREG(now.st_mode));
        }
        if (setup == "same")
            QCOMPARE(now.st_mtim.tv_sec, time_t(1000000000));
        if (setup == "hard link") {
            QCOMPARE(contents(otherName), after);
            QCOMPARE(now.st_nlink, nlink_t(2));
        }
        if (setup == "symlink" || setup == "dangling")
            QCOMPARE(QFileInfo(cfg_).symLinkTarget(), file);
        // Nothing new beside the file.
        QCOMPARE(entries(folder), setup == "dangling" ? QStringList{"settings.bin"} : names);
    }

    // A write that fails leaves the old first byte, and nothing beside the
    // file.
    void failedWriteLeavesOldFileWhole()
    {
        QVERIFY(put(cfg_, "\x5a\x11\x22"));
        try {
            const FileSizeLimit limit(0);
            skarvel::writeSettingsByte(0x5a, cfg_.toStdString());
            QFAIL("the write went through despite the file size limit");
        } catch (const skarvel::FileError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("E/A-Fehler 27"));
        }
        QCOMPARE(contents(cfg_), QByteArray("\x5a\x11\x22"));
        QVERIFY2(leftovers(dir_->path()).isEmpty(), qPrintable(leftovers(dir_->path()).join(' ')));
    }

    // What a write flushes to the disk: the file, and when it was just made,
    // then the folder that holds its new name (the file's own folder, not
    // that of a symbolic link that led there), or its name could be lost in
    // a power failure.
    void flushedToDisk_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("expected"); // relative to the scratch folder; "." is the folder

        QTest::newRow("a new file, then its folder")
            << "absent" << QByteArray() << QStringList{"Skarvel.cfg", "."};
        QTest::newRow("made through a dangling link, then the file's folder")
            << "dangling" << QByteArray() << QStringList{"real/settings.bin", "real"};
        QTest::newRow("an existing file alone") << "file" << QByteArray("\x01") << QStringList{"Skarvel.cfg"};
        QTest::newRow("already the byte: nothing") << "file" << QByteArray("\x9c") << QStringList{};
    }
    void flushedToDisk()
    {
        QFETCH(const QString, setup);
        QFETCH(const QByteArray, before);
        QFETCH(QStringList, expected);
        if (setup == "dangling") {
            QVERIFY(QDir(dir_->path()).mkdir("real"));
            QVERIFY(QFile::link("real/settings.bin", cfg_));
        } else if (setup == "file") {
            QVERIFY(put(cfg_, before));
        }
        const QString root = QFileInfo(dir_->path()).canonicalFilePath();
        for (QString &name : expected)
            name = QDir::cleanPath(root + '/' + name);

        flushed.emplace();
        skarvel::writeSettingsByte(0x9c, cfg_.toStdString());
        const QStringList seen = *flushed;
        flushed.reset();

        QCOMPARE(seen.join(", "), expected.join(", "));
    }

    void newFileGetsUsualMode()
    {
        const mode_t mask = ::umask(022);
        skarvel::writeSettingsByte(0x00, cfg_.toStdString());
        ::umask(mask);
        QCOMPARE(contents(cfg_), QByteArray(1, '\0'));
        struct stat st = {};
        QVERIFY(::stat(cfg_.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0644);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString cfg_;
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settingsfile_test.moc"
