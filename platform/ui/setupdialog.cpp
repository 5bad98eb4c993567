/*
 * Shows serial settings as six drop-down lists and turns the selections back into settings. The
 * constructor maps each current value to a list position; chosen() maps the positions back onto a
 * copy of the settings it was given, so that whatever the lists do not show passes through
 * unchanged. Flow control is several fields behind one list: flowChoiceOf() sums them up and
 * applyFlowChoice() spreads a choice out again. The order of entries is shared by the lists, the
 * indexOf() functions and the tables in chosen(), and must change in all of them together.
 */
#include "setupdialog.h"

#include "portname.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace skarvel {

namespace {

// The rates the "Baud rate" list offers after "Custom", the first entry.
const QStringList baudRates = {
    QStringLiteral("110"),    QStringLiteral("300"),    QStringLiteral("600"),
    QStringLiteral("1200"),   QStringLiteral("2400"),   QStringLiteral("4800"),
    QStringLiteral("9600"),   QStringLiteral("14400"),  QStringLiteral("19200"),
    QStringLiteral("38400"),  QStringLiteral("56000"),  QStringLiteral("57600"),
    QStringLiteral("115200"), QStringLiteral("128000"), QStringLiteral("256000"),
};

// List positions, in the order of the entries.
int indexOf(StopBits bits)
{
    switch (bits) {
    case StopBits::One: return 0;
    case StopBits::OneAndHalf: return 1;
    case StopBits::Two: return 2;
    }
    return 0;
}

int indexOf(Parity parity)
{
    switch (parity) {
    case Parity::None: return 0;
    case Parity::Odd: return 1;
    case Parity::Even: return 2;
    case Parity::Mark: return 3;
    case Parity::Space: return 4;
    }
    return 0;
}

int indexOf(FlowChoice choice)
{
    switch (choice) {
    case FlowChoice::Hardware: return 0;
    case FlowChoice::Software: return 1;
    case FlowChoice::None: return 2;
    case FlowChoice::Custom: return 3;
    }
    // A value not named above opens on "Custom", the entry that leaves the port's flow settings
    // alone.
    return 3;
}

// Adds a captioned list as the grid's next row: with two rows in place the grid holds four
// widgets, and 4 / 2 gives row 2. This holds as long as the grid is filled in pairs. The name
// becomes two object names, "BaudRate" giving "BaudRateCombo" and "BaudRateLabel".
QComboBox *addList(QGridLayout *grid, QWidget *parent, const QString &label, const QString &name,
                   const QStringList &entries)
{
    // Two widgets a row; rowCount() would say 1 for an empty grid.
    const int row = grid->count() / 2;
    auto *list = new QComboBox(parent);
    list->setObjectName(name + QStringLiteral("Combo"));
    list->addItems(entries);
    auto *caption = new QLabel(label, parent);
    caption->setObjectName(name + QStringLiteral("Label"));
    caption->setBuddy(list);
    grid->addWidget(caption, row, 0);
    grid->addWidget(list, row, 1);
    return list;
}

} // namespace

// A named choice needs its whole pattern. With RTS disabled, CTS flow off and XON/XOFF on for
// output only, neither inner test passes and the result is Custom, so a mixed state is not passed
// off as a choice that would overwrite it.
FlowChoice flowChoiceOf(const FlowControl &flow)
{
    const bool xonXoffOff = !flow.xonXoffOut && !flow.xonXoffIn;
    if (flow.controlRts == RtsControl::Handshake && flow.outCtsFlow && xonXoffOff)
        return FlowChoice::Hardware;
    if (flow.controlRts == RtsControl::Disable && !flow.outCtsFlow) {
        if (flow.xonXoffOut && flow.xonXoffIn)
            return FlowChoice::Software;
        if (xonXoffOff)
            return FlowChoice::None;
    }
    return FlowChoice::Custom;
}

void applyFlowChoice(FlowControl &flow, FlowChoice choice)
{
    if (choice == FlowChoice::Custom)
        return;
    // All four fields are cleared so that nothing of the former choice survives: going from
    // Hardware to Software, RTS drops from Handshake to Disable and CTS flow goes off before
    // XON/XOFF comes on.
    flow.controlRts = RtsControl::Disable;
    flow.outCtsFlow = false;
    flow.xonXoffOut = false;
    flow.xonXoffIn = false;
    switch (choice) {
    case FlowChoice::Hardware:
        flow.controlRts = RtsControl::Handshake;
        flow.outCtsFlow = true;
        break;
    case FlowChoice::Software:
        flow.xonXoffOut = true;
        flow.xonXoffIn = true;
        break;
    // None is complete after the clearing above; Custom has already returned and stands here so
    // that the switch names every choice.
    case FlowChoice::None:
    case FlowChoice::Custom:
        break;
    }
}

SetupDialog::SetupDialog(const SerialSettings &current, const std::vector<std::string> &ports,
                         QWidget *parent)
    : QDialog(parent), current_(current)
{
    setObjectName(QStringLiteral("SetupDialog"));
    setWindowTitle(QStringLiteral("Setup"));

    auto *group = new QGroupBox(QStringLiteral(" Settings "), this);
    group->setObjectName(QStringLiteral("SettingsGroup"));
    auto *grid = new QGridLayout(group);

    // Port names are listed whole: "COM10" must not read as "COM1".
    QStringList portNames;
    for (const std::string &port : ports)
        portNames << QString::fromStdString(port);
    port_ = addList(grid, group, QStringLiteral("Port"), QStringLiteral("Port"), portNames);
    // "Custom" takes position 0 and moves the rates up by one: 110 is at 1, 9600 at 7. That is why
    // chosen() reads a rate only from positions above 0.
    baudRate_ = addList(grid, group, QStringLiteral("Baud rate"), QStringLiteral("BaudRate"),
                        QStringList{QStringLiteral("Custom")} + baudRates);
    dataBits_ = addList(grid, group, QStringLiteral("Data bits"), QStringLiteral("DataBits"),
                        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                         QStringLiteral("8")});
    stopBits_ = addList(grid, group, QStringLiteral("Stop bits"), QStringLiteral("StopBits"),
                        {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    parity_ = addList(grid, group, QStringLiteral("Parity"), QStringLiteral("Parity"),
                      {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                       QStringLiteral("Mark"), QStringLiteral("Space")});
    flowControl_ = addList(grid, group, QStringLiteral("Flow control"), QStringLiteral("FlowControl"),
                           {QStringLiteral("Hardware"), QStringLiteral("Software"),
                            QStringLiteral("None"), QStringLiteral("Custom")});

    // The lists open on the current settings. COM names are the same in any
    // case, so "com2" finds "COM2"; a name not listed selects nothing.
    port_->setCurrentIndex(
            port_->findText(QString::fromStdString(current.port), Qt::MatchFixedString));
    // A rate outside the list, 250000 say, gives -1 and opens on "Custom"; chosen() then returns
    // 250000 again.
    const int rate = baudRate_->findText(QString::number(current.baudRate), Qt::MatchExactly);
    baudRate_->setCurrentIndex(rate < 0 ? 0 : rate);
    // The position is the distance from Five, so Five is entry 0. This relies on the enumerators
    // Five to Eight having consecutive values.
    dataBits_->setCurrentIndex(static_cast<int>(current.dataBits) - static_cast<int>(DataBits::Five));
    stopBits_->setCurrentIndex(indexOf(current.stopBits));
    parity_->setCurrentIndex(indexOf(current.parity));
    flowControl_->setCurrentIndex(indexOf(flowChoiceOf(current.flowControl)));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    // The buttons only close the dialog with a result. chosen() reads the lists after Cancel just
    // as after OK, so the caller has to look at the result before using it.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
}

SerialSettings SetupDialog::chosen() const
{
    SerialSettings settings = current_;

    // No selection keeps the port the tester has. The list opens without one
    // when that port is not in it (its adapter unplugged, no link made yet),
    // and an unchanged dialog confirmed with Enter must not move the tester to
    // COM1: on Linux that is /dev/ttyS0, often the console or another
    // device's line, which would then get the identify byte.
    if (port_->currentIndex() >= 0)
        settings.port = normalisedPortName(port_->currentText().toStdString());

    // "Custom" keeps the rate the port has.
    if (baudRate_->currentIndex() > 0)
        settings.baudRate = baudRate_->currentText().toInt();

    // Each table repeats the entry order of its list in the constructor, the position being the
    // index: "1.5" is entry 1 of the stop bits and gives OneAndHalf.
    static constexpr DataBits dataBits[] = {DataBits::Five, DataBits::Six, DataBits::Seven,
                                            DataBits::Eight};
    static constexpr StopBits stopBits[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    static constexpr Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                          Parity::Space};
    static constexpr FlowChoice flowChoices[] = {FlowChoice::Hardware, FlowChoice::Software,
                                                 FlowChoice::None, FlowChoice::Custom};
    // An empty selection is -1, which must not index a table; the copied setting then stands. The
    // same goes for the three lists below.
    if (dataBits_->currentIndex() >= 0)
        settings.dataBits = dataBits[dataBits_->currentIndex()];
    if (stopBits_->currentIndex() >= 0)
        settings.stopBits = stopBits[stopBits_->currentIndex()];
    if (parity_->currentIndex() >= 0)
        settings.parity = parities[parity_->currentIndex()];
    // Confirming an unchanged list changes nothing: flowChoiceOf() names Hardware, Software or
    // None only when the four fields already hold what applyFlowChoice() writes for it, and Custom
    // writes nothing.
    if (flowControl_->currentIndex() >= 0)
        applyFlowChoice(settings.flowControl, flowChoices[flowControl_->currentIndex()]);
    return settings;
}

} // namespace skarvel
