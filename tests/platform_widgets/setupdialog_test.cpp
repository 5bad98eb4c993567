// The setup dialog, built but never run: its lists found by object name, what
// they open on, and what chosen() hands to the port. The flow-control list's
// mapping both ways.

#include "setupdialog.h"

#include "portname.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <string>
#include <vector>

using namespace skarvel;

// QtTest keeps the columns of a data table as QVariants, which need these types registered. The
// macro has to stand outside any namespace and before the first addColumn or QFETCH that uses the
// type.
Q_DECLARE_METATYPE(skarvel::FlowControl)
Q_DECLARE_METATYPE(skarvel::FlowChoice)
Q_DECLARE_METATYPE(skarvel::SerialSettings)

namespace {

// Sets just the four fields that decide a flow choice. The DTR and DSR fields keep their built-in
// values, which withDtrDsr changes when a test needs them different.
FlowControl flow(RtsControl rts, bool cts, bool xonOut, bool xonIn)
{
    FlowControl f;
    f.controlRts = rts;
    f.outCtsFlow = cts;
    f.xonXoffOut = xonOut;
    f.xonXoffIn = xonIn;
    return f;
}

// DTR and DSR settings that no flow choice may touch.
FlowControl withDtrDsr(FlowControl f)
{
    // f is a copy, so the caller's value stays as it was and calls can be nested around flow().
    f.controlDtr = DtrControl::Handshake;
    f.outDsrFlow = true;
    f.dsrSensitivity = true;
    f.txContinueOnXoff = true;
    return f;
}

// Finds a list by its object name, "Port" giving "PortCombo". The pointer is not const although
// the dialog is, so tests can change selections on a const dialog and then read chosen(). Null
// means no such list, with the name in the log.
QComboBox *list(const SetupDialog &dialog, const char *name)
{
    auto *combo = dialog.findChild<QComboBox *>(QString::fromLatin1(name) + "Combo");
    if (!combo)
        qWarning("no list %s", name);
    return combo;
}

// Keeps the order of the list, which matters because some tests select entries by index.
QStringList entries(const QComboBox *combo)
{
    QStringList result;
    for (int i = 0; i < combo->count(); ++i)
        result << combo->itemText(i);
    return result;
}

// Settings that differ from the built-in ones everywhere the dialog does not
// look, so that chosen() can be seen to keep them.
SerialSettings unusual()
{
    SerialSettings s;
    // Port, rate, data bits, stop bits and parity all have an entry of their own in the lists, so
    // the dialog opens on them without falling back to "Custom".
    s.port = "COM3";
    s.baudRate = 57600;
    s.dataBits = DataBits::Seven;
    s.stopBits = StopBits::OneAndHalf;
    s.parity = Parity::Mark;
    // This field, the timeouts, the buffer sizes and discardNull have no list in the dialog. If
    // chosen() built its result from defaults instead of the current settings, they would be lost.
    s.parityCheck = true;
    // Shows as "Software", because the DTR and DSR fields do not count.
    s.flowControl = withDtrDsr(flow(RtsControl::Disable, false, true, true));
    s.timeouts.readInterval = 7;
    s.timeouts.writeTotalConstant = 300;
    s.inputBufferSize = 4096;
    s.outputBufferSize = 2048;
    s.discardNull = true;
    return s;
}

// Holds the default COM2 and both COM1 and COM10, so that one name is a prefix of another. COM5 is
// left out on purpose for the test of a port not listed.
const std::vector<std::string> somePorts = {"COM1", "COM2", "COM3", "COM10", "COM16"};

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data is not a test itself: it runs
// first and fills the table whose rows are then passed one by one to the slot of the same name.
class SetupDialogTest : public QObject {
    Q_OBJECT
private slots:
    void flowChoiceOfSettings_data();
    void flowChoiceOfSettings();
    void applyingAFlowChoice_data();
    void applyingAFlowChoice();

    void layout();
    void opensOnTheCurrentSettings_data();
    void opensOnTheCurrentSettings();
    void unchangedChoicesKeepTheSettings_data();
    void unchangedChoicesKeepTheSettings();
    void portNotListedSelectsNothing_data();
    void portNotListedSelectsNothing();
    void twoDigitPortsListedInFull();
    void customRateKeepsTheRate();
    void changedChoicesReachTheSettings();
    void buttonsEndTheDialog();
};

void SetupDialogTest::flowChoiceOfSettings_data()
{
    QTest::addColumn<FlowControl>("flow");
    QTest::addColumn<FlowChoice>("choice");
    using R = RtsControl;
    // Built-in settings count as "None", which later checks rely on when they use FlowControl{}
    // for that pattern.
    QTest::newRow("built-in") << FlowControl{} << FlowChoice::None;
    // Three exact patterns have a name. Hardware is RTS handshake with CTS and no XON/XOFF,
    // Software is XON/XOFF both ways with RTS disabled and no CTS, and None has all four off.
    QTest::newRow("hardware") << flow(R::Handshake, true, false, false) << FlowChoice::Hardware;
    QTest::newRow("software") << flow(R::Disable, false, true, true) << FlowChoice::Software;
    QTest::newRow("none") << flow(R::Disable, false, false, false) << FlowChoice::None;
    // DTR and DSR play no part.
    QTest::newRow("hardware, DTR/DSR set")
        << withDtrDsr(flow(R::Handshake, true, false, false)) << FlowChoice::Hardware;
    QTest::newRow("software, DTR/DSR set")
        << withDtrDsr(flow(R::Disable, false, true, true)) << FlowChoice::Software;
    QTest::newRow("none, DTR/DSR set") << withDtrDsr(FlowControl{}) << FlowChoice::None;
    // One setting off the pattern makes it custom.
    QTest::newRow("RTS held on") << flow(R::Enable, false, false, false) << FlowChoice::Custom;
    QTest::newRow("RTS toggling") << flow(R::Toggle, false, false, false) << FlowChoice::Custom;
    // Half a pattern is not enough: RTS handshake without CTS must not be shown as "Hardware", or
    // pressing OK would seem to confirm a setting that is not there.
    QTest::newRow("RTS handshake, no CTS") << flow(R::Handshake, false, false, false) << FlowChoice::Custom;
    QTest::newRow("CTS alone") << flow(R::Disable, true, false, false) << FlowChoice::Custom;
    QTest::newRow("hardware plus XON out") << flow(R::Handshake, true, true, false) << FlowChoice::Custom;
    QTest::newRow("hardware plus XON in") << flow(R::Handshake, true, false, true) << FlowChoice::Custom;
    QTest::newRow("hardware plus XON both") << flow(R::Handshake, true, true, true) << FlowChoice::Custom;
    QTest::newRow("XON out only") << flow(R::Disable, false, true, false) << FlowChoice::Custom;
    QTest::newRow("XON in only") << flow(R::Disable, false, false, true) << FlowChoice::Custom;
    QTest::newRow("software plus CTS") << flow(R::Disable, true, true, true) << FlowChoice::Custom;
    QTest::newRow("software, RTS on") << flow(R::Enable, false, true, true) << FlowChoice::Custom;
}

void SetupDialogTest::flowChoiceOfSettings()
{
    QFETCH(const FlowControl, flow);
    QFETCH(const FlowChoice, choice);
    // Runs once per row, and a failure is reported with the row's name.
    QCOMPARE(flowChoiceOf(flow), choice);
}

void SetupDialogTest::applyingAFlowChoice_data()
{
    QTest::addColumn<FlowControl>("before");
    QTest::addColumn<FlowChoice>("choice");
    QTest::addColumn<FlowControl>("after");
    using R = RtsControl;
    // Between them the starts make each choice both set and clear fields. From the third, Hardware
    // turns RTS from Enable to Handshake, CTS on and XON in off, while XON out stays off and the
    // DTR and DSR fields stay set.
    const FlowControl starts[] = {
        FlowControl{},
        withDtrDsr(flow(R::Toggle, true, true, true)),
        withDtrDsr(flow(R::Enable, false, false, true)),
    };
    const char *const names[] = {"built-in", "everything on", "RTS on, XON in"};
    for (int i = 0; i < 3; ++i) {
        const FlowControl &start = starts[i];
        // Builds the expected result: the four flow fields come from the target pattern, the DTR
        // and DSR fields from the start. The target is passed by value, so the pattern can be
        // altered freely.
        auto expect = [&](FlowControl target) {
            // DTR and DSR stay as they were.
            target.controlDtr = start.controlDtr;
            target.outDsrFlow = start.outDsrFlow;
            target.dsrSensitivity = start.dsrSensitivity;
            target.txContinueOnXoff = start.txContinueOnXoff;
            return target;
        };
        // Three starts times four choices give twelve rows, named like "built-in -> Hardware".
        QTest::addRow("%s -> Hardware", names[i])
            << start << FlowChoice::Hardware << expect(flow(R::Handshake, true, false, false));
        QTest::addRow("%s -> Software", names[i])
            << start << FlowChoice::Software << expect(flow(R::Disable, false, true, true));
        QTest::addRow("%s -> None", names[i])
            << start << FlowChoice::None << expect(flow(R::Disable, false, false, false));
        // "Custom" has no pattern to apply, so the expected result is the start itself.
        QTest::addRow("%s -> Custom", names[i]) << start << FlowChoice::Custom << start;
    }
}

void SetupDialogTest::applyingAFlowChoice()
{
    QFETCH(const FlowControl, before);
    QFETCH(const FlowChoice, choice);
    QFETCH(const FlowControl, after);
    // A working copy, because applyFlowChoice changes its argument in place.
    FlowControl f = before;
    applyFlowChoice(f, choice);
    // The whole structure is compared, so a changed DTR or DSR field fails here too. The round
    // trip below leaves out Custom: applied to the built-in settings it changes nothing, and
    // flowChoiceOf still answers None.
    QVERIFY(f == after);
    // What was chosen is what the list shows next time.
    if (choice != FlowChoice::Custom)
        QCOMPARE(flowChoiceOf(f), choice);
}

void SetupDialogTest::layout()
{
    // Widgets and their layout exist once the constructor is done, so the dialog need not be
    // shown.
    const SetupDialog dialog(SerialSettings{}, somePorts);
    QCOMPARE(dialog.windowTitle(), QString("Setup"));

    auto *group = dialog.findChild<QGroupBox *>("SettingsGroup");
    QVERIFY(group);
    QCOMPARE(group->title(), QString(" Settings "));

    struct Row {
        const char *name;
        QString label;
        QStringList entries;
    };
    // The index of an entry here is also its row in the grid. The entry order is part of the
    // check, since other tests rely on it: "Custom" is at index 0 of the rates but at index 3 of
    // the flow choices.
    const Row rows[] = {
        {"Port", "Port", {"COM1", "COM2", "COM3", "COM10", "COM16"}},
        {"BaudRate",
         "Baud rate",
         {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
          "57600", "115200", "128000", "256000"}},
        {"DataBits", "Data bits", {"5", "6", "7", "8"}},
        {"StopBits", "Stop bits", {"1", "1.5", "2"}},
        {"Parity", "Parity", {"None", "Odd", "Even", "Mark", "Space"}},
        {"FlowControl", "Flow control", {"Hardware", "Software", "None", "Custom"}},
    };
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    QVERIFY(grid);
    QCOMPARE(grid->rowCount(), 6);
    for (int r = 0; r < 6; ++r) {
        const Row &row = rows[r];
        const QComboBox *combo = list(dialog, row.name);
        QVERIFY(combo);
        // With editing off, a list can hold only its entries or no selection, so free text never
        // has to be handled.
        QVERIFY2(!combo->isEditable(), row.name);
        QCOMPARE(combo->parentWidget(), group);
        QCOMPARE(entries(combo), row.entries);
        auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(row.name) + "Label");
        QVERIFY(label);
        QCOMPARE(label->text(), row.label);
        // The buddy link ties a label to its list for keyboard focus and for screen readers.
        QCOMPARE(label->buddy(), combo);
        // In this order, each label beside its list.
        QCOMPARE(grid->itemAtPosition(r, 0)->widget(), label);
        QCOMPARE(grid->itemAtPosition(r, 1)->widget(), combo);
    }

    auto *ok = dialog.findChild<QPushButton *>("OkButton");
    auto *cancel = dialog.findChild<QPushButton *>("CancelButton");
    QVERIFY(ok && cancel);
    QCOMPARE(ok->text(), QString("OK"));
    QCOMPARE(cancel->text(), QString("Cancel"));
    QVERIFY(ok->isDefault());
    // Catches a third button that the two lookups by name would miss.
    QCOMPARE(dialog.findChildren<QPushButton *>().size(), 2);
}

void SetupDialogTest::opensOnTheCurrentSettings_data()
{
    QTest::addColumn<SerialSettings>("settings");
    QTest::addColumn<QStringList>("shown"); // port, rate, data bits, stop bits, parity, flow
    // With no settings changed the dialog opens on COM2 at 19200, 8 data bits, 1 stop bit, no
    // parity and no flow control.
    QTest::newRow("built-in") << SerialSettings{} << QStringList{"COM2", "19200", "8", "1", "None", "None"};
    QTest::newRow("unusual") << unusual() << QStringList{"COM3", "57600", "7", "1.5", "Mark", "Software"};
    // One object is changed step by step for the remaining rows. Each row stores a copy when it is
    // streamed in, so later changes do not reach earlier rows; a field not set again carries over,
    // such as the two stop bits.
    SerialSettings s;
    s.port = "COM16";
    s.baudRate = 110;
    s.dataBits = DataBits::Five;
    s.stopBits = StopBits::Two;
    s.parity = Parity::Space;
    s.flowControl = flow(RtsControl::Handshake, true, false, false);
    QTest::newRow("first entries and last")
        << s << QStringList{"COM16", "110", "5", "2", "Space", "Hardware"};
    // A small-letter name must still select the "COM1" entry.
    s.port = "com1";
    s.baudRate = 256000;
    s.dataBits = DataBits::Six;
    s.parity = Parity::Odd;
    // CTS is still on from the row before, so Toggle breaks the Hardware pattern and the list
    // shows "Custom".
    s.flowControl.controlRts = RtsControl::Toggle;
    QTest::newRow("small port name, custom flow")
        << s << QStringList{"COM1", "256000", "6", "2", "Odd", "Custom"};
    // 250000 lies close to the listed 256000 but must show as "Custom", not as the nearest rate.
    s.baudRate = 250000;
    s.parity = Parity::Even;
    QTest::newRow("rate not listed") << s << QStringList{"COM1", "Custom", "6", "2", "Even", "Custom"};
}

void SetupDialogTest::opensOnTheCurrentSettings()
{
    QFETCH(const SerialSettings, settings);
    QFETCH(QStringList, shown);
    const SetupDialog dialog(settings, somePorts);
    // Has to keep the order of the "shown" column, since both are read with the same index.
    const char *const names[] = {"Port", "BaudRate", "DataBits", "StopBits", "Parity", "FlowControl"};
    for (int i = 0; i < 6; ++i) {
        const QComboBox *combo = list(dialog, names[i]);
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), shown[i]);
    }
}

void SetupDialogTest::unchangedChoicesKeepTheSettings_data()
{
    // Uses the same rows, so whatever the dialog can open on is also checked for coming back
    // unchanged. The extra "shown" column is simply not fetched.
    opensOnTheCurrentSettings_data();
}

void SetupDialogTest::unchangedChoicesKeepTheSettings()
{
    QFETCH(const SerialSettings, settings);
    const SetupDialog dialog(settings, somePorts);
    SerialSettings expected = settings;
    // The one change allowed without a user's action: "com1" comes back as "COM1". In the row with
    // the unlisted rate, "Custom" has to give back 250000.
    expected.port = normalisedPortName(settings.port);
    QVERIFY(dialog.chosen() == expected);
}

void SetupDialogTest::portNotListedSelectsNothing_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<std::vector<std::string>>("ports");
    QTest::newRow("not present") << "COM5" << somePorts;
    QTest::newRow("no ports at all") << "COM2" << std::vector<std::string>{};
    QTest::newRow("a device path") << "/dev/ttyUSB0" << somePorts;
    // Matching by prefix would wrongly select COM1 here.
    QTest::newRow("a prefix of a listed name") << "COM" << somePorts;
    QTest::newRow("empty") << "" << somePorts;
}

void SetupDialogTest::portNotListedSelectsNothing()
{
    QFETCH(const QString, port);
    QFETCH(const std::vector<std::string>, ports);
    // Starts from the unusual settings so that the last check also shows the other fields
    // surviving.
    SerialSettings current = unusual();
    current.port = port.toStdString();
    const SetupDialog dialog(current, ports);
    const QComboBox *combo = list(dialog, "Port");
    QVERIFY(combo);
    // A QComboBox selects its first entry by itself when it is filled, so with ports in the list
    // -1 has to be set by the dialog.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->currentText(), QString());
    // OK with no port selected keeps the port as it is, never COM1 (which
    // is /dev/ttyS0 here); the rest as it was.
    QVERIFY(dialog.chosen() == current);
}

void SetupDialogTest::twoDigitPortsListedInFull()
{
    SerialSettings current;
    current.port = "COM10";
    // COM1 is a prefix of COM10 and COM11, so cutting names to one digit or matching loosely would
    // give the wrong port.
    const SetupDialog dialog(current, {"COM1", "COM10", "COM11", "COM16"});
    QComboBox *port = list(dialog, "Port");
    QCOMPARE(entries(port), (QStringList{"COM1", "COM10", "COM11", "COM16"}));
    QCOMPARE(port->currentText(), QString("COM10"));
    QCOMPARE(dialog.chosen().port, std::string("COM10"));
    // Index 2 is COM11 in this list; the index is a position and not the port number.
    port->setCurrentIndex(2);
    QCOMPARE(dialog.chosen().port, std::string("COM11"));
    port->setCurrentIndex(0);
    QCOMPARE(dialog.chosen().port, std::string("COM1"));
}

void SetupDialogTest::customRateKeepsTheRate()
{
    SerialSettings current;
    // Not among the listed rates, so the list can only show "Custom" and the number has to be kept
    // by the dialog.
    current.baudRate = 31250;
    const SetupDialog dialog(current, somePorts);
    QComboBox *rate = list(dialog, "BaudRate");
    QCOMPARE(rate->currentText(), QString("Custom"));
    QCOMPARE(dialog.chosen().baudRate, 31250);
    // On a list that cannot be edited, setCurrentText selects the entry with that text and changes
    // nothing if there is none.
    rate->setCurrentText("9600");
    QCOMPARE(dialog.chosen().baudRate, 9600);
    rate->setCurrentText("Custom");
    // Going back to "Custom" returns the rate the dialog was opened with, not the 9600 picked in
    // between.
    QCOMPARE(dialog.chosen().baudRate, 31250);

    // A listed rate chosen as "Custom" stays what it was too.
    const SetupDialog listed(SerialSettings{}, somePorts);
    // Index 0 is "Custom", and the rate kept is the built-in 19200.
    list(listed, "BaudRate")->setCurrentIndex(0);
    QCOMPARE(listed.chosen().baudRate, 19200);
}

void SetupDialogTest::changedChoicesReachTheSettings()
{
    const SerialSettings current = unusual();
    const SetupDialog dialog(current, somePorts);
    // Each of the six new values differs from what unusual() holds, so a list whose change is
    // ignored makes the comparison fail.
    list(dialog, "Port")->setCurrentText("COM16");
    list(dialog, "BaudRate")->setCurrentText("115200");
    list(dialog, "DataBits")->setCurrentText("8");
    list(dialog, "StopBits")->setCurrentText("2");
    list(dialog, "Parity")->setCurrentText("Even");
    list(dialog, "FlowControl")->setCurrentText("Hardware");

    // Copied from the start, so the fields without a list must come through as well as the six new
    // values.
    SerialSettings expected = current;
    expected.port = "COM16";
    expected.baudRate = 115200;
    expected.dataBits = DataBits::Eight;
    expected.stopBits = StopBits::Two;
    expected.parity = Parity::Even;
    // Only the four flow fields move from Software to Hardware; the DTR and DSR fields set by
    // unusual() stay.
    expected.flowControl = withDtrDsr(flow(RtsControl::Handshake, true, false, false));
    QVERIFY(dialog.chosen() == expected);

    // Every entry of the small lists maps onto its own value.
    const DataBits bits[] = {DataBits::Five, DataBits::Six, DataBits::Seven, DataBits::Eight};
    // chosen() is read again after each selection, so it has to work from the lists as they stand
    // now.
    for (int i = 0; i < 4; ++i) {
        list(dialog, "DataBits")->setCurrentIndex(i);
        QCOMPARE(dialog.chosen().dataBits, bits[i]);
    }
    const StopBits stops[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    for (int i = 0; i < 3; ++i) {
        list(dialog, "StopBits")->setCurrentIndex(i);
        QCOMPARE(dialog.chosen().stopBits, stops[i]);
    }
    const Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
    for (int i = 0; i < 5; ++i) {
        list(dialog, "Parity")->setCurrentIndex(i);
        QCOMPARE(dialog.chosen().parity, parities[i]);
    }
    // Drops "Custom", which has no number, so rates[i] sits at index i + 1 of the list: rates[0]
    // is "110" at index 1. Each remaining text must convert to exactly the rate that chosen()
    // returns.
    const QStringList rates = entries(list(dialog, "BaudRate")).mid(1);
    for (int i = 0; i < rates.size(); ++i) {
        list(dialog, "BaudRate")->setCurrentIndex(i + 1);
        QCOMPARE(dialog.chosen().baudRate, rates[i].toInt());
    }
    // The list stood on "Hardware" until now. "Custom" brings back the flow control the dialog was
    // opened with, here XON/XOFF both ways, and not the Hardware pattern chosen last.
    list(dialog, "FlowControl")->setCurrentText("Custom");
    QVERIFY(dialog.chosen().flowControl == current.flowControl);
    list(dialog, "FlowControl")->setCurrentText("None");
    // The flow fields are cleared to the built-in pattern while the DTR and DSR fields survive.
    QVERIFY(dialog.chosen().flowControl == withDtrDsr(FlowControl{}));
}

void SetupDialogTest::buttonsEndTheDialog()
{
    // Each starts with a result that neither button gives.
    SetupDialog okDialog(SerialSettings{}, somePorts);
    // Rejected is 0, which a new dialog already reports as its result. Without -1 the Cancel and
    // Esc checks would pass even if nothing had happened.
    okDialog.setResult(-1);
    // show() returns at once, unlike exec(), so the test can send the click itself without a
    // nested event loop.
    okDialog.show();
    QTest::mouseClick(okDialog.findChild<QPushButton *>("OkButton"), Qt::LeftButton);
    QCOMPARE(okDialog.result(), int(QDialog::Accepted));
    QVERIFY(!okDialog.isVisible());

    SetupDialog cancelDialog(SerialSettings{}, somePorts);
    cancelDialog.setResult(-1);
    cancelDialog.show();
    QTest::mouseClick(cancelDialog.findChild<QPushButton *>("CancelButton"), Qt::LeftButton);
    QCOMPARE(cancelDialog.result(), int(QDialog::Rejected));
    QVERIFY(!cancelDialog.isVisible());

    // Enter means OK, Esc means Cancel.
    SetupDialog enterDialog(SerialSettings{}, somePorts);
    enterDialog.setResult(-1);
    enterDialog.show();
    // The key goes to the dialog, not to a button, so this tests that Enter reaches the default
    // button, "OK".
    QTest::keyClick(&enterDialog, Qt::Key_Return);
    QCOMPARE(enterDialog.result(), int(QDialog::Accepted));
    SetupDialog escDialog(SerialSettings{}, somePorts);
    escDialog.setResult(-1);
    escDialog.show();
    // QDialog itself turns Esc into reject(), with no button involved.
    QTest::keyClick(&escDialog, Qt::Key_Escape);
    QCOMPARE(escDialog.result(), int(QDialog::Rejected));
}

QTEST_MAIN(SetupDialogTest)
#include "setupdialog_test.moc"
