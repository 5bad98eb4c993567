// What a screen reader on Windows is given by the tester's window: the names,
// roles, states and keys of its controls, the focus order, the news of the
// status bar, the text of its boxes and Setup's lists, read in the process
// from the accessibility interfaces that Qt's UI Automation bridge hands to
// Narrator and NVDA, and the events that the bridge passes on to them.
//
// Runs under Wine on Qt's windows platform, with the Linux simulated
// programmer behind COM2 (tests/windows/with-sim.sh --as 2) and a COM name
// with nothing behind it in SKARVEL_TEST_MISSING_COM. The boxes are the real
// ones, not the message hook's, so that their text is in the tree. Each test
// has a working folder of its own for Skarvel.cfg.

#include "Skarvel1.h"
#include "systemclock.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <uiautomation.h>
#include <wrl/client.h>

using skarvel::TTelvora;

namespace {

const QString WindowName = "Skarvel2 Tester V1";
const QString IdentifiedText = "Skarvel gefunden,Software: V2 R3 Hardware: V2";
// The boxes' caption: this program's file name, cut as the tester's is.
const QString BoxCaption = "windows_a11y_tests";
// UI Automation's id of a window's whole tree in WM_GETOBJECT (UiaRootObjectId).
constexpr LPARAM UiaRootObject = -25;

QString roleName(QAccessible::Role role)
{
    const char *key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role, 16);
}

QString eventName(QAccessible::Event type)
{
    const char *key = QMetaEnum::fromType<QAccessible::Event>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type, 16);
}

// "Role|name", as a screen reader says it.
QString said(const QAccessibleInterface *object)
{
    if (!object || !object->isValid())
        return "nothing";
    return roleName(object->role()) + '|' + object->text(QAccessible::Name);
}

// ---- the tree ----------------------------------------------------------

// Every object below root that UI Automation's navigation reaches, depth
// first in the order of the children: it asks for the first child and the
// next sibling, and passes over invisible ones with all they hold. With
// Hidden::Too, those as well (a window not shown yet).
enum class Hidden { Left, Too };
QList<QAccessibleInterface *> walk(QAccessibleInterface *root, Hidden hidden = Hidden::Left)
{
    QList<QAccessibleInterface *> found;
    const std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (child && child->isValid() && (hidden == Hidden::Too || !child->state().invisible)) {
                found.append(child);
                visit(child);
            }
        }
    };
    visit(root);
    return found;
}

// The tree as text, one object a line, for failure messages.
QString treeText(QAccessibleInterface *root)
{
    QStringList lines;
    const std::function<void(QAccessibleInterface *, int)> visit = [&](QAccessibleInterface *node, int depth) {
        lines << QString(depth * 2, ' ') + said(node) + " (" + node->text(QAccessible::Description) + ")"
                     + (node->state().invisible ? " invisible" : "");
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface *child = node->child(i))
                visit(child, depth + 1);
    };
    visit(root, 0);
    return lines.join('\n');
}

// What would lose a screen reader in the tree below root: a child that does
// not name its parent, or is not found at its own place among its siblings
// (UI Automation goes to the parent and the next sibling through them), and
// a control that takes the focus without a name (heard as "button" alone).
QStringList treeFaults(QAccessibleInterface *root)
{
    QStringList faults;
    const std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (!child || !child->isValid() || child->state().invisible)
                continue;
            if (child->parent() != node)
                faults << said(child) + " names " + said(child->parent()) + " as its parent, not " + said(node);
            if (node->indexOfChild(child) != i)
                faults << QString("%1 is child %2 of %3, which places it at %4")
                              .arg(said(child))
                              .arg(i)
                              .arg(said(node))
                              .arg(node->indexOfChild(child));
            if (child->state().focusable && child->text(QAccessible::Name).isEmpty())
                faults << roleName(child->role()) + " takes the focus and has no name";
            visit(child);
        }
    };
    visit(root);
    return faults;
}

// The one object below root with this role and name; nullptr when there is
// none or more than one.
QAccessibleInterface *findOne(QAccessibleInterface *root, QAccessible::Role role, const QString &name)
{
    QAccessibleInterface *found = nullptr;
    for (QAccessibleInterface *object : walk(root)) {
        if (object->role() != role || object->text(QAccessible::Name) != name)
            continue;
        if (found)
            return nullptr;
        found = object;
    }
    return found;
}

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// What a screen reader reads of a window when it opens: its role and name,
// the texts it holds that are not controls, and the control with the focus
// (UI Automation asks the window for it).
struct WindowReading {
    QString window;
    QStringList texts;
    QString focused;
};

WindowReading read(QWidget *window)
{
    QAccessibleInterface *root = accessible(window);
    WindowReading reading{said(root), {}, said(root->focusChild())};
    for (QAccessibleInterface *object : walk(root))
        if (object->role() == QAccessible::StaticText && !object->state().focusable
            && !object->text(QAccessible::Name).isEmpty())
            reading.texts << object->text(QAccessible::Name);
    return reading;
}

// ---- the events --------------------------------------------------------

// Records each accessibility event of the process and hands it on to the
// platform's bridge as Qt would without a handler, so that UI Automation
// still hears everything. Keeps the events the bridge turns into UI
// Automation events: focus, announcements (notifications), value and name
// changes, a window's activation.
class Listener {
public:
    static void install() { QAccessible::installUpdateHandler(&Listener::hear); }
    static void clear() { heard().clear(); }

    // "Focus|Button|16F84", "Announcement|StaticText|<text>|polite", ...
    static QStringList events() { return heard(); }
    // The events since the mark, of the kinds given.
    static QStringList since(qsizetype mark, const QStringList &kinds)
    {
        QStringList out;
        for (qsizetype i = mark; i < heard().size(); ++i)
            if (kinds.contains(heard()[i].section('|', 0, 0)))
                out << heard()[i];
        return out;
    }
    static qsizetype mark() { return heard().size(); }

private:
    static QStringList &heard()
    {
        static QStringList events;
        return events;
    }

    static void hear(QAccessibleEvent *event)
    {
        record(event);
        if (QPlatformAccessibility *bridge = QGuiApplicationPrivate::platformIntegration()->accessibility())
            bridge->notifyAccessibilityUpdate(event);
    }

    static void record(QAccessibleEvent *event)
    {
        QAccessibleInterface *object = event->accessibleInterface();
        if (!object || !object->isValid())
            return;
        const QString prefix = eventName(event->type()) + '|' + said(object);
        switch (event->type()) {
        case QAccessible::Focus:
        case QAccessible::NameChanged: heard() << prefix; break;
        case QAccessible::Announcement: {
            const auto *announcement = static_cast<QAccessibleAnnouncementEvent *>(event);
            const bool polite = announcement->politeness() == QAccessible::AnnouncementPoliteness::Polite;
            heard() << prefix + '|' + announcement->message() + (polite ? "|polite" : "|assertive");
            break;
        }
        case QAccessible::ValueChanged:
            heard() << prefix + '|' + static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
            break;
        case QAccessible::StateChanged:
            if (static_cast<QAccessibleStateChangeEvent *>(event)->changedStates().active)
                heard() << prefix + (object->state().active ? "|active" : "|inactive");
            break;
        default: break;
        }
    }
};

// ---- the modal windows ---------------------------------------------------

// Hands each modal window that opens, once it is active and has its focus,
// to the next handler, which reads it and closes it.
class ModalWindows : public QObject {
public:
    using Handler = std::function<void(QWidget *)>;

    explicit ModalWindows(QList<Handler> handlers) : handlers_(std::move(handlers))
    {
        connect(&timer_, &QTimer::timeout, this, &ModalWindows::look);
        timer_.start(10);
    }

    qsizetype opened() const { return next_; }
    // Every handler has had its window, and every window is closed again.
    bool allClosed()
    {
        return QTest::qWaitFor(
            [this] { return next_ == handlers_.size() && !QApplication::activeModalWidget(); }, 20000);
    }

private:
    void look()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // Active for Qt, not only for the system: Qt has given it the focus.
        if (!modal || modal == last_ || QApplication::activeWindow() != modal || next_ == handlers_.size())
            return;
        last_ = modal;
        handlers_[next_++](modal);
    }

    QList<Handler> handlers_;
    qsizetype next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// Presses a button as a screen reader does (UI Automation's Invoke pattern).
bool press(QAccessibleInterface *button)
{
    if (!button || !button->actionInterface()
        || !button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// A key typed at the widget with the focus, as the keyboard types it; false
// when nothing has the focus.
bool type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused)
        return false;
    QTest::keyClick(focused, key, modifiers);
    return true;
}

// The bytes the simulated programmer received so far, as "01 02 00 00".
QString receivedBytes()
{
    // A Linux path: Wine's drive Z: is /.
    QFile log("Z:" + qEnvironmentVariable("SKARVEL_TEST_SIM_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return "(no log " + log.fileName() + ")";
    static const QRegularExpression byteLine(R"(^\s*[0-9.]+ ms\s+\+\s*[0-9.]+ ms\s+0x([0-9a-f]{2})\b)");
    QStringList bytes;
    for (const QString &line : QString::fromLocal8Bit(log.readAll()).split('\n'))
        if (const QRegularExpressionMatch match = byteLine.match(line); match.hasMatch())
            bytes << match.captured(1);
    return bytes.join(' ');
}

// ---- a UI Automation client --------------------------------------------

using Microsoft::WRL::ComPtr;

// What a UI Automation client read or was told, and when it is to stop.
struct ClientState {
    std::mutex lock;
    QStringList heard;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};

    void add(const QString &line)
    {
        const std::lock_guard<std::mutex> guard(lock);
        heard << line;
    }
    QStringList lines()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return heard;
    }
};

// A UI Automation client on a thread of its own, as a screen reader is a
// process of its own: the window's thread answers its calls while it pumps
// its messages (a client on the window's thread would wait for itself).
// Wine's client reads the tree, each element's name and control type, and
// hears focus changes; the other properties, the patterns and the
// notifications it does not implement.
class UiaClient {
public:
    using Job = std::function<void(IUIAutomation &, const std::shared_ptr<ClientState> &)>;

    explicit UiaClient(Job job) : state_(std::make_shared<ClientState>())
    {
        thread_ = std::thread([state = state_, job = std::move(job)] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                ComPtr<IUIAutomation> uia;
                if (SUCCEEDED(CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                                               IID_PPV_ARGS(&uia))))
                    job(*uia.Get(), state);
                else
                    state->add("no UI Automation client");
            }
            CoUninitialize();
            state->done = true;
        });
    }
    UiaClient(const UiaClient &) = delete;
    UiaClient &operator=(const UiaClient &) = delete;
    ~UiaClient()
    {
        state_->stop = true;
        // A client that hangs is left behind; the test has failed then.
        if (finished())
            thread_.join();
        else
            thread_.detach();
    }

    ClientState &state() { return *state_; }
    bool ready()
    {
        return QTest::qWaitFor([this] { return state_->ready || state_->done; }, 30000);
    }
    bool finished()
    {
        return QTest::qWaitFor([this] { return bool(state_->done); }, 30000);
    }
    void stop() { state_->stop = true; }

private:
    std::shared_ptr<ClientState> state_;
    std::thread thread_;
};

QString text(BSTR value)
{
    const QString out = value ? QString::fromWCharArray(value, int(SysStringLen(value))) : QString();
    SysFreeString(value);
    return out;
}

QString controlTypeName(CONTROLTYPEID type)
{
    static const QMap<CONTROLTYPEID, QString> names{
        {UIA_WindowControlTypeId, "Window"},       {UIA_ToolBarControlTypeId, "ToolBar"},
        {UIA_ButtonControlTypeId, "Button"},       {UIA_SeparatorControlTypeId, "Separator"},
        {UIA_StatusBarControlTypeId, "StatusBar"}, {UIA_TextControlTypeId, "Text"},
        {UIA_ThumbControlTypeId, "Thumb"},         {UIA_ComboBoxControlTypeId, "ComboBox"},
        {UIA_GroupControlTypeId, "Group"},         {UIA_ImageControlTypeId, "Image"},
        {UIA_CustomControlTypeId, "Custom"},       {UIA_PaneControlTypeId, "Pane"}};
    return names.value(type, QString::number(type));
}

// "ControlType|name" of an element, as the client reads it.
QString clientReads(IUIAutomationElement *element)
{
    BSTR name = nullptr;
    CONTROLTYPEID type = 0;
    if (!element || FAILED(element->get_CurrentName(&name)) || FAILED(element->get_CurrentControlType(&type)))
        return "unreadable";
    return controlTypeName(type) + '|' + text(name);
}

// The tree of a window as a UI Automation client walks it, one element a
// line, indented by its depth.
QStringList clientOutline(QWidget *window)
{
    const auto hwnd = reinterpret_cast<UIA_HWND>(window->winId());
    UiaClient client([hwnd](IUIAutomation &uia, const std::shared_ptr<ClientState> &state) {
        ComPtr<IUIAutomationElement> root;
        ComPtr<IUIAutomationCondition> all;
        ComPtr<IUIAutomationTreeWalker> walker;
        // Wine has no raw view walker: a walker that takes every element
        // is one.
        if (FAILED(uia.ElementFromHandle(hwnd, &root)) || !root || FAILED(uia.CreateTrueCondition(&all))
            || FAILED(uia.CreateTreeWalker(all.Get(), &walker))) {
            state->add("the client could not reach the window");
            return;
        }
        const std::function<void(IUIAutomationElement *, int)> visit = [&](IUIAutomationElement *element,
                                                                           int depth) {
            state->add(QString(depth * 2, ' ') + clientReads(element));
            ComPtr<IUIAutomationElement> child;
            walker->GetFirstChildElement(element, &child);
            while (child) {
                visit(child.Get(), depth + 1);
                ComPtr<IUIAutomationElement> next;
                walker->GetNextSiblingElement(child.Get(), &next);
                child = next;
            }
        };
        visit(root.Get(), 0);
    });
    if (!client.finished())
        return {"the client did not finish"};
    return client.state().lines();
}

// Tells a client of each focus change: the name of the element that has
// the focus now.
class FocusListener final : public IUIAutomationFocusChangedEventHandler {
public:
    explicit FocusListener(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override
    {
        if (id != __uuidof(IUnknown) && id != __uuidof(IUIAutomationFocusChangedEventHandler)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IUIAutomationFocusChangedEventHandler *>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HandleFocusChangedEvent(IUIAutomationElement *sender) override
    {
        state_->add(clientReads(sender));
        return S_OK;
    }

private:
    std::shared_ptr<ClientState> state_;
    std::atomic<ULONG> references_{1};
};

// A client that hears the focus changes from when it is ready until it is
// stopped.
std::unique_ptr<UiaClient> listenForFocus()
{
    return std::make_unique<UiaClient>([](IUIAutomation &uia, const std::shared_ptr<ClientState> &state) {
        ComPtr<IUIAutomationFocusChangedEventHandler> listener;
        listener.Attach(new FocusListener(state));
        if (FAILED(uia.AddFocusChangedEventHandler(nullptr, listener.Get()))) {
            state->add("no focus events");
            return;
        }
        state->ready = true;
        while (!state->stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uia.RemoveFocusChangedEventHandler(listener.Get());
    });
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    skarvel::SystemClock clock_;
    std::unique_ptr<QTemporaryDir> work_;
    QString startFolder_;

    static bool showAndActivate(QWidget &window)
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    // The interface of the window's control with this role and name.
    static QAccessibleInterface *control(QWidget &window, QAccessible::Role role, const QString &name)
    {
        return findOne(accessible(&window), role, name);
    }

    // Setup, pressed as a screen reader presses it, with a port the list
    // names but that is gone when OK is pressed (its adapter pulled): the
    // error report comes, which readReport reads, and Return closes. Whether
    // all that happened and the window has the focus again.
    static bool losePort(QWidget &window, const std::function<void(QWidget *)> &readReport)
    {
        const QString missing = qEnvironmentVariable("SKARVEL_TEST_MISSING_COM");
        ModalWindows modals({[&](QWidget *setup) {
                                 QAccessibleInterface *dialog = accessible(setup);
                                 QAccessibleInterface *port = findOne(dialog, QAccessible::ComboBox, "Port");
                                 auto *list = port ? qobject_cast<QComboBox *>(port->object()) : nullptr;
                                 if (list) {
                                     list->addItem(missing, missing);
                                     list->setCurrentIndex(list->count() - 1);
                                 }
                                 press(findOne(dialog, QAccessible::Button, "OK"));
                             },
                             [&](QWidget *report) {
                                 readReport(report);
                                 type(Qt::Key_Return);
                             }});
        return press(control(window, QAccessible::Button, "Setup")) && modals.allClosed()
               && QTest::qWaitForWindowActive(&window);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QString("windows"));
        QVERIFY2(qEnvironmentVariable("SKARVEL_TEST_COM") == "COM2",
                 "run through tests/windows/with-sim.sh --as 2: the window connects on COM2");
        QVERIFY2(!qEnvironmentVariable("SKARVEL_TEST_MISSING_COM").isEmpty(),
                 "run through tests/windows/with-sim.sh: it names a COM port with nothing behind it");
        skarvel::substituteLayoutFont();
        Listener::install();
        // Qt's bridge starts to work when a UI Automation client first asks
        // one of its windows for its tree, as a screen reader does when it
        // meets the window; until then it hands nothing on, and the status
        // bar announces nothing.
        QWidget first;
        first.winId();
        SendMessageW(reinterpret_cast<HWND>(first.winId()), WM_GETOBJECT, 0, UiaRootObject);
        QVERIFY(QAccessible::isActive());
        startFolder_ = QDir::currentPath();
    }

    void init()
    {
        work_ = std::make_unique<QTemporaryDir>();
        QVERIFY(work_->isValid());
        QVERIFY(QDir::setCurrent(work_->path()));
        Listener::clear();
    }

    void cleanup()
    {
        QDir::setCurrent(startFolder_);
        work_.reset();
    }

    // The window is a window named by its title, directly below the
    // application (UI Automation's top level, with its window pattern), and
    // every object in it can be reached from it and back. (What the objects
    // are, a UI Automation client reads below.)
    void windowAndTree()
    {
        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        QAccessibleInterface *root = accessible(&window);
        QVERIFY(root);
        QCOMPARE(root->role(), QAccessible::Window);
        QCOMPARE(root->text(QAccessible::Name), WindowName);
        QVERIFY(root->parent());
        QCOMPARE(root->parent()->role(), QAccessible::Application);
        QVERIFY(root->state().active);
        const QStringList faults = treeFaults(root);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n') + "\n" + treeText(root)));
    }

    // Each button as a screen reader meets it, identified: its role, where
    // it sits, whether it can be used (and pressed), and its key, which the
    // description names.
    void buttons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("in");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("key");

        const int window = QAccessible::Window;
        const int toolBar = QAccessible::ToolBar;
        for (const char *caption :
             {"16F84", "ICSP", "16F876", "16F873", "5 V an", "5 V aus", "12 V an", "12 V aus"})
            QTest::newRow(caption) << caption << window << true << ""
                                   << "";
        QTest::newRow("connect") << "Verbindung herstellen" << toolBar << false << "Taste F5"
                                 << "F5";
        QTest::newRow("Setup") << "Setup" << toolBar << true << "Taste Ctrl+,"
                               << "Ctrl+,";
        QTest::newRow("about") << "Über Skarvel2 Tester" << toolBar << true << "Taste F1"
                               << "F1";
        // Windows has no standard quit key: the window's own close key.
        QTest::newRow("Ende") << "Ende" << toolBar << true << "Taste Alt+F4"
                              << "Alt+F4";
    }
    void buttons()
    {
        QFETCH(const QString, name);
        QFETCH(const int, in);
        QFETCH(const bool, enabled);
        QFETCH(const QString, description);
        QFETCH(const QString, key);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        QAccessibleInterface *button = control(window, QAccessible::Button, name);
        QVERIFY2(button, qPrintable(treeText(accessible(&window))));
        QCOMPARE(int(button->parent()->role()), in);
        QCOMPARE(!button->state().disabled, enabled);
        QVERIFY(button->state().focusable);
        QCOMPARE(button->text(QAccessible::Description), description);
        QAccessibleActionInterface *actions = button->actionInterface();
        QVERIFY(actions);
        const QString pressAction = QAccessibleActionInterface::pressAction();
        QCOMPARE(actions->actionNames().contains(pressAction), enabled);
        QCOMPARE(actions->keyBindingsForAction(pressAction).join(""), key);
    }

    // The second panel carries the status text, readable as its name and as
    // text; the text the identify wrote while the window was hidden is
    // announced, politely, once the window is there and active, after the
    // focus has come to the first command.
    void statusAnnouncedOnceShown()
    {
        TTelvora window(clock_);
        QAccessibleInterface *statusBar = nullptr;
        for (QAccessibleInterface *object : walk(accessible(&window), Hidden::Too))
            if (object->role() == QAccessible::StatusBar)
                statusBar = object;
        QVERIFY(statusBar);
        QVERIFY(statusBar->childCount() >= 2);
        QAccessibleInterface *quiet = statusBar->child(0);
        QAccessibleInterface *news = statusBar->child(1);
        QCOMPARE(said(quiet), QString("StaticText|"));
        QCOMPARE(said(news), "StaticText|" + IdentifiedText);
        QVERIFY(news->state().readOnly);
        QAccessibleTextInterface *text = news->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), IdentifiedText);
        const QStringList kinds{"Focus", "Announcement"};
        QCOMPARE(Listener::since(0, {"Announcement"}), QStringList{});

        QVERIFY(showAndActivate(window));
        QVERIFY(QTest::qWaitFor([&] { return !Listener::since(0, {"Announcement"}).isEmpty(); }));
        QTest::qWait(100); // and no second one
        const QStringList heard = Listener::since(0, kinds);
        QCOMPARE(Listener::since(0, {"Announcement"}),
                 QStringList{"Announcement|StaticText|" + IdentifiedText + "|" + IdentifiedText + "|polite"});
        QVERIFY2(heard.size() >= 2 && heard.last().startsWith("Announcement")
                     && heard[heard.size() - 2] == "Focus|Button|16F84",
                 qPrintable(heard.join('\n')));
        // The window's activation, which the bridge tells as the window
        // opening, with the control that has the focus.
        QVERIFY2(Listener::events().contains("StateChanged|Window|" + WindowName + "|active"),
                 qPrintable(Listener::events().join('\n')));
        QCOMPARE(said(accessible(&window)->focusChild()), QString("Button|16F84"));
    }

    // Tab walks the commands in their order, then the tool bar's buttons
    // that can be used, and round again. Each step is a focus event on the
    // control, which the window names as its focused child, and which a UI
    // Automation client hears.
    void tabOrder_data()
    {
        QTest::addColumn<bool>("portLost");
        QTest::addColumn<QStringList>("order");
        const QStringList commands{"16F84",  "ICSP",    "16F876",  "16F873",
                                   "5 V an", "5 V aus", "12 V an", "12 V aus"};
        QTest::newRow("identified") << false
                                    << commands + QStringList{"Setup", "Über Skarvel2 Tester", "Ende", "16F84"};
        QTest::newRow("port lost, connect back")
            << true
            << commands
                   + QStringList{"Verbindung herstellen", "Setup", "Über Skarvel2 Tester", "Ende", "16F84"};
    }
    void tabOrder()
    {
        QFETCH(const bool, portLost);
        QFETCH(const QStringList, order);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        if (portLost)
            QVERIFY(losePort(window, [](QWidget *) {}));
        QAccessibleInterface *root = accessible(&window);
        QCOMPARE(said(root->focusChild()), QString("Button|16F84"));
        const std::unique_ptr<UiaClient> client = listenForFocus();
        QVERIFY(client->ready());
        QStringList focused;
        QStringList told;
        QStringList heard;
        for (qsizetype i = 1; i < order.size(); ++i) {
            const qsizetype mark = Listener::mark();
            const qsizetype heardMark = client->state().lines().size();
            QVERIFY(type(Qt::Key_Tab));
            focused << said(root->focusChild()).section('|', 1);
            const QStringList events = Listener::since(mark, {"Focus"});
            told << (events.isEmpty() ? QString("no focus event") : events.last().section('|', 2));
            // The client hears it a moment later.
            const QString focus = "Button|" + order[i];
            heard << (QTest::qWaitFor([&] { return client->state().lines().mid(heardMark).contains(focus); },
                                      5000)
                          ? order[i]
                          : "not heard");
        }
        client->stop();
        QVERIFY(client->finished());
        QCOMPARE(focused, order.mid(1));
        QCOMPARE(told, order.mid(1));
        QVERIFY2(heard == order.mid(1), qPrintable(client->state().lines().join('\n')));
    }

    // A UI Automation client walks the window, Setup and the error report
    // as a screen reader does, and reads each element's control type and
    // name: what the bridge makes of the roles and names above.
    void clientReadsTheTree_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("outline");
        QTest::newRow("the window") << "window"
                                    << QStringList{"Window|Skarvel2 Tester V1",
                                                   "  ToolBar|",
                                                   "    Button|Verbindung herstellen",
                                                   "    Button|Setup",
                                                   "    Separator|",
                                                   "    Button|Über Skarvel2 Tester",
                                                   "    Button|Ende",
                                                   "  Button|16F84",
                                                   "  Button|ICSP",
                                                   "  Button|16F876",
                                                   "  Button|16F873",
                                                   "  Button|5 V an",
                                                   "  Button|5 V aus",
                                                   "  Button|12 V an",
                                                   "  Button|12 V aus",
                                                   "  StatusBar|",
                                                   "    Text|",
                                                   "    Text|" + IdentifiedText,
                                                   "    Thumb|"};
        // Each list comes before its label, which names it.
        QTest::newRow("Setup") << "Setup"
                               << QStringList{"Window|Setup",
                                              "  Group| Settings ",
                                              "    ComboBox|Port",
                                              "    Text|Port",
                                              "    ComboBox|Baud rate",
                                              "    Text|Baud rate",
                                              "    ComboBox|Data bits",
                                              "    Text|Data bits",
                                              "    ComboBox|Stop bits",
                                              "    Text|Stop bits",
                                              "    ComboBox|Parity",
                                              "    Text|Parity",
                                              "    ComboBox|Flow control",
                                              "    Text|Flow control",
                                              "  Button|OK",
                                              "  Button|Cancel"};
        QTest::newRow("the error report")
            << "error report"
            << QStringList{"Window|" + BoxCaption, "  Image|",
                           "  Text|Unable to open com port (win error code: 2)", "  Group|", "    Button|OK"};
    }
    void clientReadsTheTree()
    {
        QFETCH(const QString, which);
        QFETCH(const QStringList, outline);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        QStringList walked;
        if (which == "window") {
            walked = clientOutline(&window);
        } else if (which == "Setup") {
            ModalWindows modals({[&](QWidget *setup) {
                walked = clientOutline(setup);
                type(Qt::Key_Escape);
            }});
            QVERIFY(press(control(window, QAccessible::Button, "Setup")));
            QVERIFY(modals.allClosed());
        } else {
            QVERIFY(losePort(window, [&](QWidget *report) { walked = clientOutline(report); }));
        }
        QCOMPARE(walked, outline);
    }

    // The error report is an alert (a dialog to UI Automation) named by the
    // program, whose text is in the tree as text that is no control, with
    // the focus on "OK". Connect is back afterwards, and F5 on it identifies
    // again: the status is announced anew.
    void errorReportAndConnectAgain()
    {
        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        const qsizetype beforeBox = Listener::mark();
        WindowReading box;
        QVERIFY(losePort(window, [&](QWidget *report) { box = read(report); }));
        QCOMPARE(box.window, "AlertMessage|" + BoxCaption);
        QCOMPARE(box.texts, QStringList{"Unable to open com port (win error code: 2)"});
        QCOMPARE(box.focused, QString("Button|OK"));
        QVERIFY2(Listener::since(beforeBox, {"Focus"}).contains("Focus|Button|OK"),
                 qPrintable(Listener::since(beforeBox, {"Focus"}).join('\n')));
        QAccessibleInterface *connect = control(window, QAccessible::Button, "Verbindung herstellen");
        QVERIFY(connect);
        QVERIFY(!connect->state().disabled);
        QVERIFY(connect->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

        // Back to COM2 in Setup; the list opens with nothing selected, for
        // the port the tester has is not in it.
        QString portValueAtOpen = "(not read)";
        ModalWindows setup({[&](QWidget *dialog) {
            QAccessibleInterface *port = findOne(accessible(dialog), QAccessible::ComboBox, "Port");
            if (!port)
                return;
            portValueAtOpen = port->text(QAccessible::Value);
            auto *list = qobject_cast<QComboBox *>(port->object());
            list->setCurrentIndex(list->findText("COM2"));
            press(findOne(accessible(dialog), QAccessible::Button, "OK"));
        }});
        QVERIFY(press(control(window, QAccessible::Button, "Setup")));
        QVERIFY(setup.allClosed());
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(portValueAtOpen, QString());

        const qsizetype beforeConnect = Listener::mark();
        QVERIFY(type(Qt::Key_F5));
        QVERIFY(QTest::qWaitFor([&] { return connect->state().disabled; }));
        QVERIFY(QTest::qWaitFor([&] { return !Listener::since(beforeConnect, {"Announcement"}).isEmpty(); }));
        QCOMPARE(Listener::since(beforeConnect, {"Announcement"}),
                 QStringList{"Announcement|StaticText|" + IdentifiedText + "|" + IdentifiedText + "|polite"});
        QCOMPARE(said(accessible(&window)->focusChild()), QString("Button|16F84"));
    }

    // The tool bar's keys and its "Press" (UI Automation's Invoke, which
    // must return at once): about and Setup are dialogs a screen reader
    // reads when they open.
    void toolButtonOpens_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("focused");

        const QStringList about{"Skarvel2 Tester V1\nPrüfprogramm für Skarvel2-Programmiergeräte"};
        QTest::newRow("F1") << "" << int(Qt::Key_F1) << 0 << "Dialog|" + BoxCaption << about << "Button|OK";
        QTest::newRow("Press on about")
            << "Über Skarvel2 Tester" << 0 << 0 << "Dialog|" + BoxCaption << about << "Button|OK";
        const QStringList labels{"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
        QTest::newRow("Ctrl+,") << "" << int(Qt::Key_Comma) << int(Qt::ControlModifier) << "Dialog|Setup"
                                << labels << "ComboBox|Port";
        QTest::newRow("Press on Setup") << "Setup" << 0 << 0 << "Dialog|Setup" << labels << "ComboBox|Port";
    }
    void toolButtonOpens()
    {
        QFETCH(const QString, button);
        QFETCH(const int, key);
        QFETCH(const int, modifiers);
        QFETCH(const QString, dialog);
        QFETCH(const QStringList, texts);
        QFETCH(const QString, focused);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        WindowReading reading;
        QStringList faults;
        ModalWindows modals({[&](QWidget *opened) {
            reading = read(opened);
            faults = treeFaults(accessible(opened));
            type(Qt::Key_Escape);
        }});
        if (button.isEmpty()) {
            QVERIFY(type(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));
        } else {
            QVERIFY(press(control(window, QAccessible::Button, button)));
            QCOMPARE(modals.opened(), 0); // returned before the dialog opened
        }
        QVERIFY(modals.allClosed());
        // The focus comes back where it was.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(reading.window, dialog);
        QCOMPARE(reading.texts, texts);
        QCOMPARE(reading.focused, focused);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        QCOMPARE(said(accessible(&window)->focusChild()), QString("Button|16F84"));
    }

    // Setup's lists, reached with Tab from the first, which has the focus
    // when the dialog opens: each is named by its label, shows its value as
    // the value and as the selected entry, and tells a new value as a value
    // change (which the bridge hands on as the list's new value).
    void setupLists_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("newValue");

        // The Port list's entries are the prefix's COM names: no key there.
        QTest::newRow("Port") << "Port" << 0 << "COM2" << 0 << "COM2";
        QTest::newRow("Baud rate") << "Baud rate" << 1 << "19200" << int(Qt::Key_Down) << "38400";
        QTest::newRow("Data bits") << "Data bits" << 2 << "8" << int(Qt::Key_Up) << "7";
        QTest::newRow("Stop bits") << "Stop bits" << 3 << "1" << int(Qt::Key_Down) << "1.5";
        QTest::newRow("Parity") << "Parity" << 4 << "None" << int(Qt::Key_Down) << "Odd";
        QTest::newRow("Flow control") << "Flow control" << 5 << "None" << int(Qt::Key_Down) << "Custom";
    }
    void setupLists()
    {
        QFETCH(const QString, label);
        QFETCH(const int, tabs);
        QFETCH(const QString, value);
        QFETCH(const int, key);
        QFETCH(const QString, newValue);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        struct ListReading {
            QString focused, told, value, selected, valueAfterKey, selectedAfterKey;
            QStringList changes;
        } reading;
        const auto selection = [](QAccessibleInterface *list) {
            QAccessibleSelectionInterface *items = list->selectionInterface();
            if (!items)
                return QString("(no selection interface)");
            QStringList names;
            for (QAccessibleInterface *item : items->selectedItems())
                names << item->text(QAccessible::Name);
            return names.join(',');
        };
        const qsizetype opening = Listener::mark();
        ModalWindows modals({[&](QWidget *dialog) {
            for (int i = 0; i < tabs; ++i)
                type(Qt::Key_Tab);
            QAccessibleInterface *list = accessible(dialog)->focusChild();
            reading.focused = said(list);
            const QStringList focusEvents = Listener::since(opening, {"Focus"});
            reading.told = focusEvents.isEmpty() ? QString("no focus event") : focusEvents.last();
            if (list && list->role() == QAccessible::ComboBox) {
                reading.value = list->text(QAccessible::Value);
                reading.selected = selection(list);
                const qsizetype mark = Listener::mark();
                if (key != 0)
                    type(Qt::Key(key));
                reading.valueAfterKey = list->text(QAccessible::Value);
                reading.selectedAfterKey = selection(list);
                reading.changes = Listener::since(mark, {"ValueChanged"});
            }
            type(Qt::Key_Escape);
        }});
        QVERIFY(press(control(window, QAccessible::Button, "Setup")));
        QVERIFY(modals.allClosed());
        QCOMPARE(reading.focused, "ComboBox|" + label);
        QCOMPARE(reading.told, "Focus|ComboBox|" + label);
        QCOMPARE(reading.value, value);
        QCOMPARE(reading.selected, value);
        QCOMPARE(reading.valueAfterKey, newValue);
        QCOMPARE(reading.selectedAfterKey, newValue);
        QCOMPARE(reading.changes,
                 key ? QStringList{"ValueChanged|ComboBox|" + label + "|" + newValue} : QStringList{});
    }

    // A command pressed as a screen reader presses it sends its bytes.
    void commandPressed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("bytes");
        QTest::newRow("16F84") << "16F84"
                               << "02 00 00";
        QTest::newRow("12 V aus") << "12 V aus"
                                  << "05";
    }
    void commandPressed()
    {
        QFETCH(const QString, name);
        QFETCH(const QString, bytes);

        TTelvora window(clock_);
        QVERIFY(showAndActivate(window));
        const QString before = receivedBytes();
        QVERIFY2(before.endsWith("01"), qPrintable(before)); // the identify
        QVERIFY(press(control(window, QAccessible::Button, name)));
        const QString expected = before + ' ' + bytes;
        QVERIFY(QTest::qWaitFor([&] { return receivedBytes().size() >= expected.size(); }, 5000));
        QCOMPARE(receivedBytes(), expected);
    }

    // "Ende" by its key ends the message loop (last: the application has
    // been told it is about to quit).
    void endKeyEndsTheProgram()
    {
        auto window = std::make_unique<TTelvora>(clock_);
        QVERIFY(showAndActivate(*window));
        QTimer::singleShot(0, this, [] { type(Qt::Key_F4, Qt::AltModifier); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->comPort().connected());
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
