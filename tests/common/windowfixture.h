#pragma once
// What a window test needs around the tester's window: a scratch working
// folder for Skarvel.cfg, a scratch XDG_CONFIG_HOME for the COM links, the
// boxes seen through the message hook, the clock the window pauses on, a
// simulated programmer bound as a COM name, and small helpers to find
// controls and read files. Header-only, so any QtTest of the window can
// include it.

#include "Skarvel1.h"
#include "testfiles.h"

#include "messages.h"
#include "simulatedprogrammer.h"
#include "systemclock.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace skarvel::testing {

struct Box {
    MessageKind kind;
    QString text;
};

// "error: <text>" or "plain: <text>", one entry a box, in the order shown.
inline QStringList boxTexts(const std::vector<Box> &boxes)
{
    QStringList texts;
    for (const Box &box : boxes)
        texts << QString(box.kind == MessageKind::Error ? "error: " : "plain: ") + box.text;
    return texts;
}

inline QByteArray receivedBytes(const sim::SimulatedProgrammer &programmer)
{
    QByteArray bytes;
    for (const auto &event : programmer.received())
        bytes.append(char(event.value));
    return bytes;
}

template <typename T>
T *child(const QWidget &window, const QString &name)
{
    // NOLINTNEXTLINE(misc-const-correctness): returned as T *, which clang-tidy 21.1 overlooks
    T *widget = window.findChild<T *>(name);
    if (!widget)
        qFatal("no control named %s", qPrintable(name));
    return widget;
}

// The text of a status panel (0: never written, 1: the device status).
inline QString panelText(const QWidget &window, int index)
{
    return child<QLabel>(window, QString("StatusBar1Panel%1").arg(index))->text();
}

inline QList<QPushButton *> commandButtons(const QWidget &window)
{
    QList<QPushButton *> buttons;
    for (int i = 1; i <= 8; ++i)
        buttons << child<QPushButton>(window, QString("Button%1").arg(i));
    return buttons;
}

// What the operator can tell from the controls: whether connect can be
// clicked, whether the eight commands can ("on", "off", or "mixed", which is
// never right), and the device status text.
struct Controls {
    bool connectEnabled;
    QString commands;
    QString status;

    bool operator==(const Controls &) const = default;
};

inline Controls controlsOf(const TTelvora &window)
{
    int enabled = 0;
    for (const QPushButton *button : commandButtons(window))
        enabled += button->isEnabled() ? 1 : 0;
    const QString commands = enabled == 8 ? "on" : enabled == 0 ? "off" : "mixed";
    return {child<QToolButton>(window, "ToolButton3")->isEnabled(), commands, panelText(window, 1)};
}

inline char *toString(const Controls &c)
{
    return QTest::toString(QString("connect %1, commands %2, status \"%3\"")
                               .arg(c.connectEnabled ? "on" : "off", c.commands, c.status));
}

inline sim::SimOptions boundAs(int com, const sim::Behaviour &behaviour)
{
    sim::SimOptions options;
    options.comNumber = com;
    options.behaviour = behaviour;
    return options;
}

// The programmer bound as COMn, answering as told.
inline std::unique_ptr<sim::SimulatedProgrammer> startProgrammer(const sim::SimOptions &options)
{
    auto programmer = std::make_unique<sim::SimulatedProgrammer>(options);
    programmer->start();
    return programmer;
}

inline std::unique_ptr<sim::SimulatedProgrammer> startProgrammer(int com, const sim::Behaviour &behaviour = {})
{
    return startProgrammer(boundAs(com, behaviour));
}

// A programmer whose thread runs in the real-time class, so that it answers
// and hangs up the moment a byte arrives, as the hardware does, however busy
// the machine is. A fault "between two bytes" of the tester, 2 ms apart, is
// then exactly that. Without the privilege it runs as an ordinary thread.
inline std::unique_ptr<sim::SimulatedProgrammer> startProgrammerAtOnce(const sim::SimOptions &options)
{
    int policy = 0;
    sched_param saved{};
    pthread_getschedparam(pthread_self(), &policy, &saved);
    sched_param realtime{};
    realtime.sched_priority = 1;
    const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
    // The programmer's thread inherits the class of the thread that starts it.
    auto programmer = startProgrammer(options);
    if (raised)
        pthread_setschedparam(pthread_self(), policy, &saved);
    return programmer;
}

inline std::unique_ptr<sim::SimulatedProgrammer> startProgrammerAtOnce(int com,
                                                                       const sim::Behaviour &behaviour = {})
{
    return startProgrammerAtOnce(boundAs(com, behaviour));
}

// The scratch folders and the message hook for one test function. init()
// and cleanup() are called from the test's own init() and cleanup().
class WindowScene {
public:
    void init()
    {
        if (previousFolder_.isEmpty())
            previousFolder_ = QDir::currentPath();
        work_ = std::make_unique<QTemporaryDir>();
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(work_->isValid() && config_->isValid());
        QVERIFY(QDir::setCurrent(work_->path()));
        qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
        boxes.clear();
        setMessageHook([this](MessageKind kind, const QString &, const QString &text) {
            boxes.push_back({kind, text});
        });
    }

    void cleanup()
    {
        setMessageHook({});
        QDir::setCurrent(previousFolder_);
        work_.reset();
        config_.reset();
    }

    QString workPath(const QString &name = {}) const
    {
        return name.isEmpty() ? work_->path() : work_->filePath(name);
    }
    QString configPath(const QString &name = {}) const
    {
        return name.isEmpty() ? config_->path() : config_->filePath(name);
    }
    QString cfg() const { return workPath("Skarvel.cfg"); }
    QStringList shownBoxes() const { return boxTexts(boxes); }

    std::vector<Box> boxes;
    // The windows' clock, the one the program's entry gives its window.
    SystemClock clock;

private:
    QString previousFolder_;
    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<QTemporaryDir> config_;
};

} // namespace skarvel::testing
