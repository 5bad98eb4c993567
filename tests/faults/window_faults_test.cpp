// The faults a bench meets, through the tester's window with a simulated
// programmer on a real pseudo-terminal: a port that cannot be had, a device
// that answers wrongly or hangs up, a working folder that takes no file. Each
// case shows what the operator sees (the boxes, through the message hook; the
// controls; the status text) and that nothing is lost (the settings file, the
// port, the program going on).
//
// Some cases need root: dropping to an unprivileged user, mounting a small
// file system. They skip with the reason where that is not possible.

#include "hangupwaitingclock.h"
#include "windowfixture.h"

#include "portbinding.h"
#include "serialport.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using skarvel::SerialPort;
using skarvel::TTelvora;
using skarvel::sim::Behaviour;
using skarvel::sim::ReplyMode;
using skarvel::sim::SimulatedProgrammer;
using namespace skarvel::testing;

Q_DECLARE_METATYPE(skarvel::sim::Behaviour)
Q_DECLARE_METATYPE(skarvel::testing::Controls)

namespace {

const QString IdentifiedText = "Skarvel gefunden,Software: V2 R3 Hardware: V2";
const QString NotFoundText = "kein Skarvel gefunden";
const Controls NotConnected{true, "off", ""};
const Controls Identified{false, "on", IdentifiedText};
// Identified, then the line went away: connect is back, nothing else changed.
const Controls LineGone{true, "on", IdentifiedText};

// What a second tester reads when the port is taken: the other tester's lock
// file in /run/lock turns it away (EBUSY, 16), root or not, before it opens
// the device.
QString portBusyText()
{
    return QString("Unable to open com port (win error code: %1)").arg(EBUSY);
}

Behaviour replying(ReplyMode mode, unsigned delayMs = 0, std::array<std::uint8_t, 2> reply = {0x23, 0x02})
{
    Behaviour b;
    b.reply = reply;
    b.mode = mode;
    b.delayMs = delayMs;
    return b;
}

Behaviour hangingUpAfter(std::size_t bytes)
{
    Behaviour b;
    b.hangupAfter = bytes;
    return b;
}

// A small tmpfs of the test's own; unmounted (lazily, should anything still
// sit in it) when it goes.
class Tmpfs {
public:
    Tmpfs(const QString &path, const char *options) : path_(path.toLocal8Bit()), options_(options)
    {
        if (::mount("tmpfs", path_.constData(), "tmpfs", Flags, options_.constData()) == 0)
            mounted_ = true;
        else
            error_ = errno;
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool mounted() const { return mounted_; }
    QString whyNot() const
    {
        return QString("cannot mount a tmpfs here (%1); the test needs root with CAP_SYS_ADMIN")
            .arg(QString::fromLocal8Bit(std::strerror(error_)));
    }
    bool makeReadOnly()
    {
        return ::mount("tmpfs", path_.constData(), "tmpfs", Flags | MS_REMOUNT | MS_RDONLY,
                       options_.constData())
               == 0;
    }

private:
    static constexpr unsigned long Flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    QByteArray path_;
    QByteArray options_;
    bool mounted_ = false;
    int error_ = 0;
};

} // namespace

class WindowFaultsTest : public QObject {
    Q_OBJECT

private:
    WindowScene scene_;
    std::unique_ptr<Tmpfs> mount_;

    // Clicks "Ende" from inside the message loop, as the operator does.
    // Returns the loop's exit code; a watchdog ends a loop that "Ende" left
    // running, with 99. portClosed tells whether the port was closed by the
    // time the click returned.
    int clickEnde(TTelvora &window, bool &portClosed)
    {
        window.show();
        portClosed = false;
        QTimer::singleShot(0, this, [&] {
            child<QToolButton>(window, "ToolButton5")->click();
            portClosed = !window.comPort().connected();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        return QApplication::exec();
    }

    // The working folder moved onto a fresh tmpfs; false (with a skip
    // message) when none can be mounted.
    bool workOnTmpfs(const char *options)
    {
        const QString point = scene_.workPath("bench");
        if (!QDir().mkpath(point))
            return false;
        mount_ = std::make_unique<Tmpfs>(point, options);
        return mount_->mounted() && QDir::setCurrent(point);
    }

private slots:
    void initTestCase() { skarvel::substituteLayoutFont(); }
    void init() { scene_.init(); }

    void cleanup()
    {
        // Out of the tmpfs before it goes, then the scratch folders.
        QDir::setCurrent(QDir::tempPath());
        mount_.reset();
        scene_.cleanup();
    }

    // The port cannot be had at start: the serial layer's error comes up in
    // a box before the window, connect stays available, and once the port
    // is there for the tester, connect identifies the programmer.
    void portAtStart_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("box");

        QTest::newRow("held by another tester's port") << "held by a port" << portBusyText();
        QTest::newRow("held by another tester's window") << "held by a window" << portBusyText();
        // Not a tty at all: the open goes through, asking for the line
        // settings fails with ENOTTY (25). A FIFO must not hang the start.
        QTest::newRow("a regular file") << "file"
                                        << "SetupComm function failed (win error code: 25)";
        QTest::newRow("a FIFO") << "fifo"
                                << "SetupComm function failed (win error code: 25)";
        QTest::newRow("a device that is no serial port") << "/dev/null"
                                                         << "SetupComm function failed (win error code: 25)";
        // The adapter unplugged: COM2's link points at nothing.
        QTest::newRow("a link to nothing") << "absent"
                                           << "Unable to open com port (win error code: 2)";
        QTest::newRow("a directory") << "directory"
                                     << "Unable to open com port (win error code: 21)";
        QTest::newRow("a link to itself") << "loop"
                                          << "Unable to open com port (win error code: 40)";
    }
    void portAtStart()
    {
        QFETCH(const QString, setup);
        QFETCH(const QString, box);

        const bool held = setup.startsWith("held");
        // Held: the programmer is COM2 and another tester has it. Otherwise
        // COM2 points at the wrong thing and the programmer waits as COM9.
        auto programmer = startProgrammerAtOnce(held ? 2 : 9);
        std::optional<SerialPort> holderPort;
        std::unique_ptr<TTelvora> holderWindow;
        const QString thing = scene_.workPath("not-a-port");
        if (setup == "held by a port") {
            holderPort.emplace();
            holderPort->open();
        } else if (setup == "held by a window") {
            holderWindow = std::make_unique<TTelvora>(scene_.clock);
            QCOMPARE(controlsOf(*holderWindow), Identified);
        } else {
            if (setup == "file")
                QVERIFY(put(thing, "the operator's notes"));
            else if (setup == "fifo")
                QVERIFY(::mkfifo(thing.toLocal8Bit().constData(), 0600) == 0);
            else if (setup == "directory")
                QVERIFY(QDir().mkdir(thing));
            const QString target = setup == "/dev/null" ? setup : setup == "loop" ? "com2" : thing;
            QVERIFY(QDir().mkpath(scene_.configPath("skarvel/ports")));
            QVERIFY(QFile::link(target, scene_.configPath("skarvel/ports/com2")));
        }

        QElapsedTimer started;
        started.start();
        const TTelvora window(scene_.clock);
        // No hang: the start takes well under a second; the bound is loose on
        // purpose, for a busy machine.
        QVERIFY2(started.elapsed() < 10000, qPrintable(QString::number(started.elapsed())));

        QCOMPARE(scene_.shownBoxes(), QStringList{"error: " + box});
        QCOMPARE(controlsOf(window), NotConnected);
        QVERIFY(!window.comPort().connected());

        // Nothing was taken from the other tester, nothing written into the
        // wrong thing.
        if (holderPort) {
            const std::uint8_t fiveVoltsOn = 0x0D;
            QCOMPARE(holderPort->write(&fiveVoltsOn, 1), std::size_t(1));
            QVERIFY(programmer->waitForBytes(1, 2s));
            holderPort.reset();
        } else if (holderWindow) {
            child<QPushButton>(*holderWindow, "Button5")->click();
            QVERIFY(programmer->waitForBytes(2, 2s));
            QCOMPARE(controlsOf(*holderWindow), Identified);
            holderWindow.reset();
        } else if (setup == "file") {
            QCOMPARE(contents(thing), QByteArray("the operator's notes"));
        }
        if (!held)
            skarvel::sim::bindComLink(2, programmer->devicePath(), true);

        // The port is free now (or COM2 is the programmer): connect works.
        child<QToolButton>(window, "ToolButton3")->click();
        QCOMPARE(scene_.shownBoxes(), QStringList{"error: " + box});
        QCOMPARE(controlsOf(window), Identified);
        QVERIFY(window.comPort().connected());
        const QByteArray before = setup == "held by a port"     ? QByteArray("\x0d")
                                  : setup == "held by a window" ? QByteArray("\x01\x0d")
                                                                : QByteArray();
        QCOMPARE(receivedBytes(*programmer), before + "\x01");
    }

    // Never the wrong port. Setup's "OK" with no port selected keeps the
    // tester's port, and a COM link that cannot be looked at fails the open
    // with its errno instead of falling back to /dev/ttyS1. COM1 is a
    // programmer of the test's own, so that a tester that moved there would
    // be heard, and the machine's own /dev/ttyS0 is never touched.
    void neverTheWrongPort_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("box"); // empty: none

        // COM2's adapter is unplugged while the tester holds it: the "Port"
        // list opens without a selection, and Enter confirms it unchanged.
        QTest::newRow("Setup confirmed with COM2 not listed") << "unlisted"
                                                              << "";
        QTest::newRow("Setup confirmed with no port listed at all") << "none listed"
                                                                    << "";
        // Needs an ordinary user: root looks into any folder.
        QTest::newRow("link folder not searchable") << "folder 0700"
                                                    << "Unable to open com port (win error code: 13)";
        QTest::newRow("link folder is a file") << "folder is a file"
                                               << "Unable to open com port (win error code: 20)";
        QTest::newRow("link folder is a link to itself") << "folder loops"
                                                         << "Unable to open com port (win error code: 40)";
    }
    void neverTheWrongPort()
    {
        QFETCH(const QString, setup);
        QFETCH(const QString, box);

        auto com1 = startProgrammerAtOnce(1);
        std::unique_ptr<SimulatedProgrammer> com2;
        const QString folder = scene_.configPath("skarvel/ports");
        std::optional<AsOrdinaryUser> user;
        if (setup == "unlisted" || setup == "none listed") {
            com2 = startProgrammerAtOnce(2);
        } else if (setup == "folder 0700") {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::link(scene_.configPath("no-such-adapter"), folder + "/com2"));
            for (const QString &path : {scene_.configPath(), scene_.configPath("skarvel")})
                QVERIFY(::chmod(path.toLocal8Bit().constData(), 0755) == 0);
            QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0700) == 0);
            user.emplace();
            if (!user->ok())
                QSKIP("needs root, to look at the folder as the unprivileged user nobody (65534)");
        } else {
            // The folder's place taken by something else: COM1's link is
            // set aside for the case.
            QVERIFY(QFile::remove(folder + "/com1"));
            QVERIFY(QDir(folder).removeRecursively());
            if (setup == "folder is a file")
                QVERIFY(put(folder, "not a folder"));
            else
                QVERIFY(QFile::link("ports", folder));
        }

        auto window = std::make_unique<TTelvora>(scene_.clock);
        if (com2) {
            QCOMPARE(controlsOf(*window), Identified);
            // COM1 made no serial port (a link to a plain file), so that
            // the list is empty: without its link COM1 would be the
            // machine's /dev/ttyS0, where there is one.
            if (setup == "none listed") {
                QVERIFY(put(scene_.configPath("notes"), "x"));
                QVERIFY(QFile::remove(folder + "/com1"));
                QVERIFY(QFile::link(scene_.configPath("notes"), folder + "/com1"));
            }
            QVERIFY(QFile::remove(folder + "/com2"));
            bool dialogSeen = false;
            QStringList listed;
            QTimer::singleShot(0, this, [&] {
                auto *dialog = QApplication::activeModalWidget();
                if (!dialog)
                    return;
                dialogSeen = true;
                auto *port = dialog->findChild<QComboBox *>("PortCombo");
                for (int i = 0; i < port->count(); ++i)
                    listed << port->itemText(i);
                listed << QString("selected %1").arg(port->currentIndex());
                QTest::keyClick(dialog, Qt::Key_Return);
            });
            child<QToolButton>(*window, "ToolButton6")->click();
            QVERIFY(dialogSeen);
            const QStringList expected =
                setup == "none listed" ? QStringList{"selected -1"} : QStringList{"COM1", "selected -1"};
            QCOMPARE(listed, expected);
            // Still on COM2's line: the next command goes there.
            QCOMPARE(QString::fromStdString(window->comPort().settings().port), QString("COM2"));
            QVERIFY(window->comPort().connected());
            child<QPushButton>(*window, "Button5")->click();
            QVERIFY(com2->waitForBytes(2, 2s));
            QCOMPARE(receivedBytes(*com2), QByteArray("\x01\x0d"));
            QCOMPARE(controlsOf(*window), Identified);
        } else {
            QCOMPARE(controlsOf(*window), NotConnected);
            QVERIFY(!window->comPort().connected());
        }
        window.reset();
        user.reset();
        QCOMPARE(scene_.shownBoxes(), box.isEmpty() ? QStringList{} : QStringList{"error: " + box});
        QCOMPARE(receivedBytes(*com1), QByteArray());
    }

    // The device node is there, but not for this user: a child process that
    // has given up root for "nobody" opens the port as the tester would.
    void portWithoutPermission()
    {
        if (geteuid() != 0)
            QSKIP("needs root, to drop to the unprivileged user nobody (65534) in a child process");
        auto programmer = startProgrammerAtOnce(2);
        // Like /dev/ttyUSB0 for a user outside its group: only its owner may
        // open it. The way to it stays open to everybody.
        QVERIFY(::chmod(programmer->devicePath().c_str(), 0600) == 0);
        for (const QString &folder :
             {scene_.configPath(), scene_.configPath("skarvel"), scene_.configPath("skarvel/ports")})
            QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0755) == 0);

        int pipeFds[2];
        QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // The child: only plain system calls and the port, then _exit.
            ::close(pipeFds[0]);
            std::string result;
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0
                || ::getuid() != 65534) {
                result = "cannot become nobody";
            } else {
                try {
                    SerialPort port;
                    port.open();
                    result = port.connected() ? "opened" : "not open, no error";
                } catch (const std::exception &error) {
                    result = error.what();
                }
            }
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        QByteArray result;
        char buffer[256];
        for (ssize_t n = 0; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            QVERIFY(n > 0);
            result.append(buffer, n);
        }
        ::close(pipeFds[0]);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        QCOMPARE(QString::fromUtf8(result), QString("Unable to open com port (win error code: 13)"));
        // The refused attempt left nothing behind: the device's owner
        // connects at once, and the programmer heard nothing before.
        const TTelvora window(scene_.clock);
        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(controlsOf(window), Identified);
        QCOMPARE(receivedBytes(*programmer), QByteArray("\x01"));
    }

    // How the programmer answers the identify byte, as the window shows it.
    void deviceReply_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<bool>("identified");

        QTest::newRow("silent") << replying(ReplyMode::Silent) << false;
        QTest::newRow("one reply byte") << replying(ReplyMode::OneByte) << false;
        QTest::newRow("three reply bytes") << replying(ReplyMode::ThreeBytes) << true;
        // The first read waits 40 ms: an answer after 30 ms is in time.
        QTest::newRow("reply after 30 ms") << replying(ReplyMode::TwoBytes, 30) << true;
        // Six reads of 40 ms and five pauses are over at about 245 ms; an
        // answer a second later is well past them even on a busy machine,
        // where a descheduled reader can stretch the six reads past 300 ms.
        QTest::newRow("reply after 1 s") << replying(ReplyMode::TwoBytes, 1000) << false;
    }
    void deviceReply()
    {
        QFETCH(const Behaviour, behaviour);
        QFETCH(const bool, identified);

        auto programmer = startProgrammerAtOnce(2, behaviour);
        const TTelvora window(scene_.clock);

        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(controlsOf(window), (identified ? Identified : Controls{true, "off", NotFoundText}));
        QCOMPARE(panelText(window, 0), QString()); // never written
        QCOMPARE(window.comPort().connected(), identified);
        QCOMPARE(receivedBytes(*programmer), QByteArray("\x01"));

        if (identified) {
            // A third byte stays where it is, unread; the line works on.
            QCOMPARE(programmer->waitingForTester(),
                     std::size_t(behaviour.mode == ReplyMode::ThreeBytes ? 1 : 0));
            child<QPushButton>(window, "Button5")->click();
            QVERIFY(programmer->waitForBytes(2, 2s));
            QCOMPARE(receivedBytes(*programmer), QByteArray("\x01\x0d"));
            QCOMPARE(scene_.shownBoxes(), QStringList{});
            return;
        }

        // A late answer lands on the closed port's line and waits there. The
        // next connect must not take it for versions: with new versions it
        // shows the new ones.
        if (behaviour.delayMs > 0) {
            QVERIFY(QTest::qWaitFor([&] { return programmer->waitingForTester() == 2; }, 5000));
        }
        programmer->setBehaviour(replying(ReplyMode::TwoBytes, 0, {0x45, 0x06}));
        child<QToolButton>(window, "ToolButton3")->click();
        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(controlsOf(window), (Controls{false, "on", "Skarvel gefunden,Software: V4 R5 Hardware: V6"}));
        QCOMPARE(receivedBytes(*programmer), QByteArray("\x01\x01"));
    }

    // The programmer hangs up (its line is gone, as when the adapter is
    // pulled) in the middle of an exchange: the serial layer's error in a
    // box, and the window goes on. Once the line is back (the adapter
    // plugged in again), connect lets go of the dead descriptor, opens the
    // port afresh and identifies the programmer; "Ende" still writes the
    // settings file.
    void hangUp_data()
    {
        QTest::addColumn<std::size_t>("hangupAfter");
        QTest::addColumn<QStringList>("clicks"); // after the start
        QTest::addColumn<QString>("box");
        QTest::addColumn<Controls>("controls"); // once the line is gone
        QTest::addColumn<QByteArray>("received");

        // Right after the identify byte. Reading a hung-up tty just ends
        // (0 bytes); asking its input queue fails with EIO. The handshake is
        // interrupted: port open, connect available, nothing else changed.
        QTest::newRow("during the handshake")
            << std::size_t(1) << QStringList{} << "ClearCommError function failed (win error code: 5)"
            << NotConnected << QByteArray("\x01");
        // After the chip selection's first byte: the second cannot be
        // written, the command ends there. The line is gone, so connect
        // comes back; the commands and the status text stay as they were.
        QTest::newRow("during a chip selection")
            << std::size_t(2) << QStringList{"Button1"} << "WriteFile function failed (win error code: 5)"
            << LineGone << QByteArray("\x01\x02");
        // "5 V an" got out before the line went; "5 V aus" finds it gone.
        QTest::newRow("between two supply commands")
            << std::size_t(2) << QStringList{"Button5", "Button6"}
            << "WriteFile function failed (win error code: 5)" << LineGone << QByteArray("\x01\x0d");
    }
    void hangUp()
    {
        QFETCH(const std::size_t, hangupAfter);
        QFETCH(const QStringList, clicks);
        QFETCH(const QString, box);
        QFETCH(const Controls, controls);
        QFETCH(const QByteArray, received);

        // Each pause of the tester's from the one after the hang-up's byte on
        // waits until the programmer has closed the line, so the next byte
        // finds it gone on any machine: armed before the start for a
        // hang-up in the handshake, after it for one in a command.
        HangupWaitingClock clock;
        QVERIFY(put(scene_.cfg(), "\x5a"));
        auto programmer = startProgrammerAtOnce(2, hangingUpAfter(hangupAfter));
        if (clicks.isEmpty())
            clock.waitForHangupOf(programmer.get());
        auto window = std::make_unique<TTelvora>(clock);
        QCOMPARE(int(window->settingsByte()), 0x5a);
        clock.waitForHangupOf(programmer.get());
        for (const QString &name : clicks)
            child<QPushButton>(*window, name)->click();
        QVERIFY(programmer->hungUp());
        clock.waitForHangupOf(nullptr);

        const QStringList hangUpBox{"error: " + box};
        QCOMPARE(scene_.shownBoxes(), hangUpBox);
        QCOMPARE(controlsOf(*window), controls);
        // The dead port stays open until connect or "Ende" lets go of it.
        QVERIFY(window->comPort().connected());
        QCOMPARE(receivedBytes(*programmer), received);
        programmer.reset();

        // The program goes on: the window still answers.
        child<QToolButton>(*window, "ToolButton7")->click();
        const QStringList withAbout =
            hangUpBox + QStringList{"plain: Skarvel2 Tester V1\nPrüfprogramm für Skarvel2-Programmiergeräte"};
        QCOMPARE(scene_.shownBoxes(), withAbout);

        // The line is back, with a programmer of other versions.
        auto back = startProgrammerAtOnce(2, replying(ReplyMode::TwoBytes, 0, {0x45, 0x06}));
        child<QToolButton>(*window, "ToolButton3")->click();
        QCOMPARE(controlsOf(*window), (Controls{false, "on", "Skarvel gefunden,Software: V4 R5 Hardware: V6"}));
        QVERIFY(window->comPort().connected());
        child<QPushButton>(*window, "Button5")->click();
        QVERIFY(back->waitForBytes(2, 2s));
        QCOMPARE(receivedBytes(*back), QByteArray("\x01\x0d"));

        // "Ende" lets go of the port without a word and ends the loop; the
        // file, scribbled over meanwhile, gets the byte read at start.
        QVERIFY(put(scene_.cfg(), "\x11\x22"));
        bool portClosed = false;
        QCOMPARE(clickEnde(*window, portClosed), 0);
        QVERIFY(portClosed);
        window.reset();
        QCOMPARE(contents(scene_.cfg()), QByteArray("\x5a"));
        QCOMPARE(scene_.shownBoxes(), withAbout);
    }

    // A working folder that takes no file: here a file system mounted
    // read-only. Nothing is said at start or exit, and nothing changes.
    void readOnlyWorkingFolder_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no Skarvel.cfg

        QTest::newRow("Skarvel.cfg holds 0x5a") << QByteArray("\x5a");
        QTest::newRow("no Skarvel.cfg") << QByteArray();
    }
    void readOnlyWorkingFolder()
    {
        QFETCH(const QByteArray, before);

        auto programmer = startProgrammerAtOnce(2);
        if (!workOnTmpfs("size=64k,mode=0755"))
            QSKIP(qPrintable(mount_ ? mount_->whyNot() : QString("cannot make the mount point")));
        if (!before.isEmpty())
            QVERIFY(put("Skarvel.cfg", before));
        QVERIFY(mount_->makeReadOnly());
        const QStringList names = entries(".");

        auto window = std::make_unique<TTelvora>(scene_.clock);
        // A file that cannot be opened for writing is not read either.
        QCOMPARE(int(window->settingsByte()), 0);
        QCOMPARE(controlsOf(*window), Identified);
        window.reset();

        QCOMPARE(scene_.shownBoxes(), QStringList{});
        QCOMPARE(entries("."), names);
        if (!before.isEmpty())
            QCOMPARE(contents("Skarvel.cfg"), before);
    }

    // The disk fills up while the tester runs. The byte is written in place:
    // a file that holds one needs no new block, so nothing fails and the
    // file keeps its first byte; an empty one cannot get its byte, the
    // operator reads why, and it stays empty, as it was.
    void fullFileSystemAtExit_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("holds 0x5a: nothing to write")
            << QByteArray("\x5a") << QStringList{} << QByteArray("\x5a");
        QTest::newRow("holds 0x5a and more: cut to 0x5a")
            << QByteArray("\x5a\x11\x22") << QStringList{} << QByteArray("\x5a");
        QTest::newRow("empty: the byte cannot be written")
            << QByteArray("")
            << QStringList{"error: Versuch hinter dem Dateiende zu lesen.", "error: Zu wenig Speicherplatz."}
            << QByteArray("");
    }
    void fullFileSystemAtExit()
    {
        QFETCH(const QByteArray, before);
        QFETCH(const QStringList, boxes);
        QFETCH(const QByteArray, after);

        auto programmer = startProgrammerAtOnce(2);
        if (!workOnTmpfs("size=8k,mode=0755"))
            QSKIP(qPrintable(mount_ ? mount_->whyNot() : QString("cannot make the mount point")));
        QVERIFY(put("Skarvel.cfg", before));

        auto window = std::make_unique<TTelvora>(scene_.clock);
        QCOMPARE(int(window->settingsByte()), before.isEmpty() ? 0 : 0x5a);

        // Fill the rest of the file system, to the last block.
        {
            QFile filler("filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            const int fd = filler.handle();
            while (::write(fd, block.constData(), block.size()) > 0) {}
            QCOMPARE(errno, ENOSPC);
            while (::write(fd, block.constData(), 1) > 0) {}
            QCOMPARE(errno, ENOSPC);
        }

        window.reset();
        QCOMPARE(scene_.shownBoxes(), boxes);
        QCOMPARE(contents("Skarvel.cfg"), after);
        QCOMPARE(entries("."), (QStringList{"Skarvel.cfg", "filler"}));
    }
};

QTEST_MAIN(WindowFaultsTest)
#include "window_faults_test.moc"
