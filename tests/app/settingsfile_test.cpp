// The settings file on its own, in a scratch folder: the error texts, and the
// way a new byte replaces the old file (never truncated before the new byte is
// safe, links kept, modes kept).

#include "settingsfile.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace skarvel::testing;

namespace {

// What is left in the folder besides the settings file: a temporary file
// that was not cleaned up would show here.
QStringList leftovers(const QString &folder, const QString &keep = "Skarvel.cfg")
{
    QStringList names = entries(folder);
    names.removeAll(keep);
    return names;
}

// Runs file access checks as an ordinary user while it lives (a read-only
// file is writable for root). Returns false when that is not possible.
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (geteuid() != 0)
            return;
        setfsuid(65534);
        switched_ = setfsuid(-1) == 65534;
    }
    ~AsOrdinaryUser()
    {
        if (switched_)
            setfsuid(0);
    }
    bool needed() const { return geteuid() == 0; }
    bool ok() const { return !needed() || switched_; }

private:
    bool switched_ = false;
};

} // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_.emplace();
        QVERIFY(dir_->isValid());
        // An ordinary user must be able to reach the folder for the
        // read-only case.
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
        QTest::newRow("other run-time code") << false << 103 << "E/A-Fehler 103" << 103;
    }
    void errorTexts()
    {
        QFETCH(bool, fromErrno);
        QFETCH(int, number);
        QFETCH(QString, text);
        QFETCH(int, code);
        const skarvel::FileError error =
                fromErrno ? skarvel::FileError::fromErrno(number) : skarvel::FileError::runtime(number);
        QCOMPARE(QString::fromUtf8(error.what()), text);
        QCOMPARE(error.code(), code);
    }

    void readOnlyFileIsNeitherReadNorReplaced()
    {
        QVERIFY(put(cfg_, "\x42"));
        QFile::setPermissions(cfg_, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        AsOrdinaryUser user;
        if (!user.ok())
            QSKIP("running as root and cannot check files as an ordinary user");
        QCOMPARE(skarvel::readSettingsByte(cfg_.toStdString()), std::uint8_t(0));
        skarvel::writeSettingsByte(0x00, cfg_.toStdString());
        QCOMPARE(contents(cfg_), QByteArray("\x42"));
        QVERIFY(leftovers(dir_->path()).isEmpty());
    }

    void pipeNamedLikeTheFileIsNotOpened()
    {
        QCOMPARE(::mkfifo(cfg_.toLocal8Bit().constData(), 0666), 0);
        QCOMPARE(skarvel::readSettingsByte(cfg_.toStdString()), std::uint8_t(0));
    }

    void folderThatTakesNoNewFileIsSkipped()
    {
        QVERIFY(QDir(dir_->path()).mkdir("locked-folder"));
        const QString folder = dir_->filePath("locked-folder");
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther);
        AsOrdinaryUser user;
        if (!user.ok())
            QSKIP("running as root and cannot check files as an ordinary user");
        skarvel::writeSettingsByte(0x17, (folder + "/Skarvel.cfg").toStdString());
        QVERIFY(!QFileInfo::exists(folder + "/Skarvel.cfg"));
    }

    // The old file is replaced only once the new byte is on the disk: a
    // write that fails leaves it whole, and no temporary file behind.
    void failedWriteLeavesOldFileWhole()
    {
        QVERIFY(put(cfg_, "\x5a\x11\x22"));
        try {
            FileSizeLimit limit(0);
            skarvel::writeSettingsByte(0x5a, cfg_.toStdString());
            QFAIL("the write went through despite the file size limit");
        } catch (const skarvel::FileError &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QString("E/A-Fehler 27"));
        }
        QCOMPARE(contents(cfg_), QByteArray("\x5a\x11\x22"));
        QVERIFY2(leftovers(dir_->path()).isEmpty(), qPrintable(leftovers(dir_->path()).join(' ')));
    }

    void replacementKeepsModeAndLink()
    {
        QVERIFY(QDir(dir_->path()).mkdir("real"));
        const QString target = dir_->filePath("real/settings.bin");
        QVERIFY(put(target, "\x01\x02"));
        QVERIFY(::chmod(target.toLocal8Bit().constData(), 0640) == 0);
        QVERIFY(QFile::link("real/settings.bin", cfg_));

        skarvel::writeSettingsByte(0x9c, cfg_.toStdString());

        QVERIFY(QFileInfo(cfg_).isSymLink());
        QCOMPARE(contents(target), QByteArray("\x9c"));
        struct stat st {};
        QVERIFY(::stat(target.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(leftovers(dir_->filePath("real"), "settings.bin"), QStringList{});
    }

    void newFileGetsUsualMode()
    {
        const mode_t mask = ::umask(022);
        skarvel::writeSettingsByte(0x00, cfg_.toStdString());
        ::umask(mask);
        QCOMPARE(contents(cfg_), QByteArray(1, '\0'));
        struct stat st {};
        QVERIFY(::stat(cfg_.toLocal8Bit().constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0644);
    }

private:
    std::optional<QTemporaryDir> dir_;
    QString cfg_;
};

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settingsfile_test.moc"
